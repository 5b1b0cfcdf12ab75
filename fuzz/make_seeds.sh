#!/usr/bin/env bash
# Writes small pictures of each listed kind, in their common variants, into the folder given,
# each prefixed with the selector byte that makes the fuzz target decode it under its own
# extension (and once more for a thumbnail box).
set -euo pipefail
out=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
names=(cur ico bmp jfif jpe jpeg jpg gif pcx png tga wmf)
gm convert -size 20x12 gradient:red-blue "$tmp/p.png"
gm convert -size 9x7 xc:teal -type Palette "$tmp/p-palette.png"
gm convert -size 20x12 gradient:red-blue -depth 16 "$tmp/p-16bit.png"
gm convert -size 40x12 plasma:fractal -colors 100 -type Palette "$tmp/p-plasma.png"
gm convert "$tmp/p.png" -type TrueColor "$tmp/p.bmp"
gm convert "$tmp/p-plasma.png" -type Palette -compress RLE "$tmp/p-rle.bmp"
gm convert "$tmp/p.png" "$tmp/p.gif"
gm convert -delay 10 "$tmp/p.png" "$tmp/p-palette.png" "$tmp/p.png" "$tmp/p-animated.gif"
gm convert "$tmp/p.png" "$tmp/p.jpg"
gm convert "$tmp/p.png" -interlace Line "$tmp/p-progressive.jpg"
# Progressive files big enough for the reduced thumbnail decode, with colour at full and at
# half resolution and restart markers.
gm convert -size 560x420 plasma:fractal -interlace Line -sampling-factor 1x1 "$tmp/p-prog444.jpg"
# A baseline one of that size for the thumbnail decode that reads a JPEG in pieces.
gm convert -size 560x420 plasma:fractal -quality 40 "$tmp/p-big.jpg"
if command -v cjpeg >/dev/null; then
    gm convert -size 560x420 plasma:fractal "$tmp/p-big.ppm"
    cjpeg -progressive -restart 2 -quality 50 -outfile "$tmp/p-prog-restart.jpg" "$tmp/p-big.ppm"
    rm "$tmp/p-big.ppm"
fi
gm convert "$tmp/p.png" -colorspace Gray "$tmp/p-gray.jpg"
gm convert "$tmp/p.png" -type TrueColor "$tmp/p.pcx"
gm convert "$tmp/p-plasma.png" -type Palette "$tmp/p-palette.pcx"
gm convert "$tmp/p.png" -type TrueColor "$tmp/p.tga"
gm convert "$tmp/p-plasma.png" -type Palette "$tmp/p-palette.tga"
# A run-length TGA, 3 x 2 pixels of 24 bits: one run of four, two literal pixels.
printf '\x00\x00\x0a\x00\x00\x00\x00\x00\x00\x00\x00\x00\x03\x00\x02\x00\x18\x20' >"$tmp/p-rle.tga"
printf '\x83\x10\x20\xf0\x01\x00\x00\xff\xff\xff\x00' >>"$tmp/p-rle.tga"
convert "$tmp/p.png" -define icon:auto-resize=16 "$tmp/p.ico"
convert "$tmp/p.png" -define icon:auto-resize=16,32 "$tmp/p-two.ico"
# A cursor is an icon directory of type 2.
{ head -c 2 "$tmp/p.ico"; printf '\x02\x00'; tail -c +5 "$tmp/p.ico"; } >"$tmp/p.cur"
# A placeable metafile of 100 x 100 units at 96 units per inch: its header, then window origin
# and extent, a rectangle, an ellipse and the end record.
{
    printf '\xd7\xcd\xc6\x9a\x00\x00\x00\x00\x00\x00\x64\x00\x64\x00\x60\x00\x00\x00\x00\x00\x71\x57'
    printf '\x01\x00\x09\x00\x00\x03\x24\x00\x00\x00\x00\x00\x07\x00\x00\x00\x00\x00'
    printf '\x05\x00\x00\x00\x0b\x02\x00\x00\x00\x00\x05\x00\x00\x00\x0c\x02\x64\x00\x64\x00'
    printf '\x07\x00\x00\x00\x1b\x04\x50\x00\x5a\x00\x0a\x00\x14\x00'
    printf '\x07\x00\x00\x00\x18\x04\x46\x00\x3c\x00\x1e\x00\x28\x00\x03\x00\x00\x00\x00\x00'
} >"$tmp/p.wmf"
# The same without the placeable header.
tail -c +23 "$tmp/p.wmf" >"$tmp/p-plain.wmf"

for f in "$tmp"/p*.*; do
    base=$(basename "$f")
    ext=${base##*.}
    for k in "${!names[@]}"; do
        [ "${names[$k]}" = "$ext" ] || continue
        { printf '%b' "\\x$(printf %02x "$k")"; cat "$f"; } >"$out/${base%.*}.$ext"
        { printf '%b' "\\x$(printf %02x $(( k | 128 )))"; cat "$f"; } >"$out/${base%.*}-thumb.$ext"
    done
done
# The JPEG seeds also under the other JPEG extensions.
for alias in jfif jpe jpeg; do
    for k in "${!names[@]}"; do
        [ "${names[$k]}" = "$alias" ] || continue
        { printf '%b' "\\x$(printf %02x "$k")"; cat "$tmp/p.jpg"; } >"$out/p.$alias"
    done
done
