#!/usr/bin/env bash
# Writes shared thumbnail cache entries as other programs of the desktop write them into the
# folder given: a normal and a large thumbnail with the standard's fields, one with alpha, a
# failure entry, a palette one, one whose fields are compressed, and one without fields.
set -euo pipefail
out=$1
fields=(-set Thumb::URI file:///home/me/photo.jpg -set Thumb::MTime 1700000000
    -set Thumb::Size 1234 -set Thumb::Image::Width 1600 -set Thumb::Image::Height 1200
    -set Software "Another Viewer 2.1")
convert -size 128x96 gradient:red-blue "${fields[@]}" "png24:$out/normal.png"
convert -size 256x192 plasma:fractal "${fields[@]}" "png24:$out/large.png"
convert -size 96x128 gradient:none-teal "${fields[@]}" "png32:$out/alpha.png"
convert -size 1x1 xc:none -set Thumb::URI file:///home/me/photo.jpg -set Thumb::MTime 1700000000 \
    "png32:$out/fail.png"
convert -size 64x48 plasma:fractal -colors 16 "${fields[@]}" "png8:$out/palette.png"
convert -size 128x96 xc:orange "${fields[@]}" -define png:compression-level=9 \
    -set Comment "$(printf 'x%.0s' $(seq 1 600))" "png24:$out/ztxt.png"
convert -size 128x96 xc:green -strip "png24:$out/bare.png"
