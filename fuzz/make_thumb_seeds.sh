#!/usr/bin/env bash
# Writes shared thumbnail cache entries as other programs of the desktop write them into the
# folder given: a normal and a large thumbnail with the standard's fields, one with alpha, a
# failure entry, a palette one, one whose fields are compressed, and one without fields; and
# five as this program writes them (two with the pixels for a box of 66 pixels in the private
# chunk before the standard's pixels).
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
# And as this program writes them: the fields as plain text chunks, then one IDAT of stored
# deflate blocks holding unfiltered rows (the entries its own reader takes without libpng).
python3 - "$out" <<'PY'
import struct, sys, zlib

def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

def box_chunk(width, height, kind):
    # version, the box (66 x 66), the pixels' size, their kind (0: RGB, 1: RGBA, 2: RGBA
    # premultiplied), the rows
    channels = 3 if kind == 0 else 4
    rows = bytes((x * 5 + y * 11 + c * 60) & 255
                 for y in range(height) for x in range(width) for c in range(channels))
    if kind == 2:  # every colour within its alpha
        rows = bytes(min(b, rows[i - i % 4 + 3]) for i, b in enumerate(rows))
    return chunk(b"tvBx", struct.pack(">BHHHHB", 1, 66, 66, width, height, kind) + rows)

def entry(width, height, alpha, fields, box=b""):
    channels = 4 if alpha else 3
    rows = b"".join(b"\0" + bytes((x * 7 + y * 3 + c * 50) & 255
                                  for x in range(width) for c in range(channels))
                    for y in range(height))
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6 if alpha else 2, 0, 0, 0))
    for key, value in fields:
        png += chunk(b"tEXt", key.encode("latin-1") + b"\0" + value.encode("latin-1"))
    png += box
    png += chunk(b"IDAT", zlib.compress(rows, 0))
    return png + chunk(b"IEND", b"")

fields = [("Thumb::URI", "file:///home/me/photo.jpg"), ("Thumb::MTime", "1700000000"),
          ("Thumb::Size", "1234"), ("Thumb::Image::Width", "1600"),
          ("Thumb::Image::Height", "1200"), ("Software", "Tavrin Pictor View")]
folder = sys.argv[1]
for name, width, height, alpha in (("own-rgb", 128, 96, False), ("own-rgba", 96, 128, True),
                                   ("own-large", 192, 160, False)):
    with open(f"{folder}/{name}.png", "wb") as f:
        f.write(entry(width, height, alpha, fields))
with open(f"{folder}/own-box-rgb.png", "wb") as f:
    f.write(entry(128, 96, False, fields, box_chunk(66, 50, 0)))
with open(f"{folder}/own-box-premultiplied.png", "wb") as f:
    f.write(entry(96, 128, True, fields, box_chunk(50, 66, 2)))
PY
