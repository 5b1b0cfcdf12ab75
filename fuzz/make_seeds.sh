#!/usr/bin/env bash
# Writes small pictures of each listed kind, in their common variants, into the folder given,
# each prefixed with the selector byte that makes the fuzz target decode it under its own
# extension (and twice more, for a thumbnail box of 66 x 66 and one of 8 x 8).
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
# 16-bit bit fields, whose fields are widened after Qt's reading: 5-6-5 and 1-5-5-5.
convert "$tmp/p.png" -define bmp:subtype=RGB565 "$tmp/p-565.bmp"
convert "$tmp/p.png" -alpha on -define bmp:subtype=ARGB1555 "$tmp/p-1555.bmp"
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
# Exif orientation tags as a LONG (big-endian) and an SLONG (little-endian), which our own
# reading of the tag takes, in the whole-file decode and both thumbnail fast paths.
exif_long='\xff\xe1\x00\x22Exif\x00\x00MM\x00\x2a\x00\x00\x00\x08\x00\x01\x01\x12\x00\x04'
exif_long+='\x00\x00\x00\x01\x00\x00\x00\x06\x00\x00\x00\x00'
exif_slong='\xff\xe1\x00\x22Exif\x00\x00II\x2a\x00\x08\x00\x00\x00\x01\x00\x12\x01\x09\x00'
exif_slong+='\x01\x00\x00\x00\x07\x00\x00\x00\x00\x00\x00\x00'
# A camera's Adobe RGB tags without a profile: the first directory points to the Exif one
# (ColorSpace uncalibrated), which points to the interoperability one (index "R03"); and the
# same with the interoperability pointer leading back to the Exif directory.
exif_adobe_head='\xff\xe1\x00\x52Exif\x00\x00II\x2a\x00\x08\x00\x00\x00\x01\x00\x69\x87\x04\x00'
exif_adobe_head+='\x01\x00\x00\x00\x1a\x00\x00\x00\x00\x00\x00\x00\x02\x00\x01\xa0\x03\x00'
exif_adobe_head+='\x01\x00\x00\x00\xff\xff\x00\x00\x05\xa0\x04\x00\x01\x00\x00\x00'
exif_adobe_tail='\x00\x00\x00\x00\x01\x00\x01\x00\x02\x00\x04\x00\x00\x00R03\x00\x00\x00\x00\x00'
exif_adobe="$exif_adobe_head\x38\x00\x00\x00$exif_adobe_tail"
exif_adobe_loop="$exif_adobe_head\x1a\x00\x00\x00$exif_adobe_tail"
for pair in "p.jpg p-exif-long.jpg $exif_long" "p-big.jpg p-big-exif-long.jpg $exif_long" \
    "p-prog444.jpg p-prog-exif-slong.jpg $exif_slong" "p.jpg p-exif-adobe.jpg $exif_adobe" \
    "p-prog444.jpg p-prog-exif-adobe.jpg $exif_adobe" "p.jpg p-exif-adobe-loop.jpg $exif_adobe_loop"; do
    read -r from to tag <<<"$pair"
    { head -c 2 "$tmp/$from"; printf '%b' "$tag"; tail -c +3 "$tmp/$from"; } >"$tmp/$to"
done
# A 16-bit RGB PNG with a transparent colour (decoded with libpng), 3 x 2 pixels: the
# transparent colour, one a low byte away from it, and another.
{
    printf '\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x03'
    printf '\x00\x00\x00\x02\x10\x02\x00\x00\x00\x42\x86\x2d\x0e\x00\x00\x00\x06\x74\x52'
    printf '\x4e\x53\x12\x34\x56\x78\x9a\xbc\x89\xe4\x4e\xe6\x00\x00\x00\x1b\x49\x44\x41\x54'
    printf '\x78\x9c\x63\x10\x32\x09\xab\x98\xb5\x07\x4c\xee\xfd\xff\x9f\x91\xb1\x81\x81\x01'
    printf '\x53\x08\x00\x12\xf2\x0e\xab\x8f\x1e\x0c\x0a\x00\x00\x00\x00\x49\x45\x4e\x44\xae'
    printf '\x42\x60\x82'
} >"$tmp/p-16bit-trns.png"
# Bitmaps with the 56-byte information header, 2 x 2 pixels: 32 bits with bit fields (alpha
# mask included), and 8 bits with a colour table of two.
{
    printf 'BM\x56\x00\x00\x00\x00\x00\x00\x00\x46\x00\x00\x00\x38\x00\x00\x00\x02\x00\x00\x00'
    printf '\x02\x00\x00\x00\x01\x00\x20\x00\x03\x00\x00\x00\x10\x00\x00\x00\x00\x00\x00\x00'
    printf '\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xff\x00\x00\xff\x00\x00'
    printf '\xff\x00\x00\x00\x00\x00\x00\xff\x10\x20\xc8\x80\xff\xff\xff\xff\x00\x00\x00\x00'
    printf '\x5a\x28\xc8\x40'
} >"$tmp/p-v3-bitfields.bmp"
{
    printf 'BM\x56\x00\x00\x00\x00\x00\x00\x00\x4e\x00\x00\x00\x38\x00\x00\x00\x02\x00\x00\x00'
    printf '\x02\x00\x00\x00\x01\x00\x08\x00\x00\x00\x00\x00\x08\x00\x00\x00\x00\x00\x00\x00'
    printf '\x00\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00'
    printf '\x00\x00\x00\x00\x00\x00\x00\x00\x5a\x28\xc8\x00\x10\xf0\x20\x00\x00\x01\x00\x00'
    printf '\x01\x00\x00\x00'
} >"$tmp/p-v3-palette.bmp"
gm convert "$tmp/p.png" -type TrueColor "$tmp/p.pcx"
gm convert "$tmp/p-plasma.png" -type Palette "$tmp/p-palette.pcx"
gm convert "$tmp/p.png" -monochrome "$tmp/p-mono.pcx"
gm convert "$tmp/p.png" -matte "$tmp/p-alpha.pcx"
# The layouts of fewer bits that neither writer makes, 4 x 2 pixels: a header (encoding, bits a
# pixel, planes, bytes a plane's row, palette info), the header's 16 colours, then the rows.
pcx_header() {
    printf '\x0a\x05%b%b\x00\x00\x00\x00\x03\x00\x01\x00\x48\x00\x48\x00' "$1" "$2"
    for i in 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15; do
        printf '%b' "\\x$(printf %02x $((i * 16)))\\x$(printf %02x $((255 - i * 16)))\\x80"
    done
    printf '\x00%b%b\x00%b\x00' "$3" "$4" "$5"
    head -c 58 /dev/zero
}
# 16 colours in four planes, run-length; in one plane of 4 bits, plain; 4 colours in one plane
# of 2 bits; 256 greys without a palette.
{ pcx_header '\x01' '\x01' '\x04' '\x02' '\x01'; printf '\xc8\x5a\xc8\xa5'; } >"$tmp/p-planar16.pcx"
{ pcx_header '\x00' '\x04' '\x01' '\x02' '\x01'; printf '\x01\x23\x45\x67'; } >"$tmp/p-nibbles.pcx"
{ pcx_header '\x01' '\x02' '\x01' '\x02' '\x01'; printf '\xc2\x1b\xc2\xe4'; } >"$tmp/p-cga.pcx"
{ pcx_header '\x01' '\x08' '\x01' '\x04' '\x02'; printf '\x00\x40\x80\xc1\xff\xc4\x20'; } >"$tmp/p-grey.pcx"
gm convert "$tmp/p.png" -type TrueColor "$tmp/p.tga"
gm convert "$tmp/p-plasma.png" -type Palette "$tmp/p-palette.tga"
# A run-length TGA, 3 x 2 pixels of 24 bits: one run of four, two literal pixels.
printf '\x00\x00\x0a\x00\x00\x00\x00\x00\x00\x00\x00\x00\x03\x00\x02\x00\x18\x20' >"$tmp/p-rle.tga"
printf '\x83\x10\x20\xf0\x01\x00\x00\xff\xff\xff\x00' >>"$tmp/p-rle.tga"
# The other variants our TGA reader takes, 3 x 2 pixels (2 x 2 for the last): grey and alpha,
# run-length and plain; 16 and 15 bits from the right; colour-mapped with 16-bit entries from
# index 4, run-length; 16-bit indices into 32-bit entries; 32 bits with a run across rows.
{
    printf '\x00\x00\x0b\x00\x00\x00\x00\x00\x00\x00\x00\x00\x03\x00\x02\x00\x10\x08\x82\x80'
    printf '\xff\x02\x10\x40\x20\x00\xf0\xc0'
} >"$tmp/p-grey-alpha-rle.tga"
{
    printf '\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00\x03\x00\x02\x00\x10\x28\x80\xff'
    printf '\x10\x40\x20\x00\xf0\xc0\x00\xff\xff\x80'
} >"$tmp/p-grey-alpha.tga"
{
    printf '\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\x03\x00\x02\x00\x10\x31\x00\xfc'
    printf '\xe0\x83\x1f\x80\xff\x7f\x00\x80\xff\xff'
} >"$tmp/p-16bit-right.tga"
printf '\x00\x00\x0a\x00\x00\x00\x00\x00\x00\x00\x00\x00\x03\x00\x02\x00\x0f\x10\x85\x1f\x7c' \
    >"$tmp/p-15bit-right-rle.tga"
{
    printf '\x00\x01\x09\x04\x00\x03\x00\x10\x00\x00\x00\x00\x03\x00\x02\x00\x08\x31\x00\xfc'
    printf '\xe0\x03\x1f\x80\x81\x04\x03\x05\x06\x04\x09'
} >"$tmp/p-mapped16-rle.tga"
{
    printf '\x00\x01\x01\x00\x00\x02\x00\x20\x00\x00\x00\x00\x02\x00\x02\x00\x10\x28\x10\x20'
    printf '\x30\x80\xf0\xe0\xd0\xff\x00\x00\x01\x00\x01\x00\x00\x00'
} >"$tmp/p-mapped32-wide.tga"
{
    printf '\x00\x00\x0a\x00\x00\x00\x00\x00\x00\x00\x00\x00\x03\x00\x02\x00\x20\x38\x83\x10'
    printf '\x20\x30\x80\x01\x01\x02\x03\x04\x05\x06\x07\x08'
} >"$tmp/p-32bit-right-rle.tga"
convert "$tmp/p.png" -define icon:auto-resize=16 "$tmp/p.ico"
convert "$tmp/p.png" -define icon:auto-resize=16,32 "$tmp/p-two.ico"
# A cursor is an icon directory of type 2.
{ head -c 2 "$tmp/p.ico"; printf '\x02\x00'; tail -c +5 "$tmp/p.ico"; } >"$tmp/p.cur"
# Icons made entry by entry: 3 x 2 bitmaps of 1, 4, 8, 24 and 32 bits (the last with its alpha
# all zero) with AND masks, and a PNG entry; the largest entry, or the most colour bits among
# equals, is the one decoded.
le16() { printf '\\x%02x\\x%02x' $(( $1 & 255 )) $(( ($1 >> 8) & 255 )); }
le32() { printf "%s%s" "$(le16 $(( $1 & 65535 )))" "$(le16 $(( ($1 >> 16) & 65535 )))"; }
bytes() { local i; for (( i = 0; i < $2; i++ )); do printf '\\x%s' "$1"; done; }
bitmap_entry() { # bits, out
    local bits=$1 stride=$(( (3 * $1 + 31) / 32 * 4 ))
    {
        printf '%b' "$(le32 40)$(le32 3)$(le32 4)$(le16 1)$(le16 "$bits")$(bytes 00 24)"
        if [ "$bits" -le 8 ]; then
            for (( c = 0; c < (1 << bits); c++ )); do
                printf '%b' "$(le32 $(( c * 0x010307 & 0xFFFFFF )))"
            done
        fi
        printf '%b' "$(bytes 5a "$stride")$(bytes a5 "$stride")"
        printf '%b' '\x40\x00\x00\x00\xa0\x00\x00\x00' # the AND mask, bottom row first
    } >"$2"
}
icon_file() { # type, out, entries...
    local type=$1 out=$2 offset count e size w h bits
    shift 2
    count=$#
    offset=$(( 6 + 16 * count ))
    printf '%b' "$(le16 0)$(le16 "$type")$(le16 "$count")" >"$out"
    for e in "$@"; do
        size=$(stat -c %s "$e")
        if [ "$(head -c 4 "$e" | od -An -tx1 | tr -d ' ')" = "89504e47" ]; then
            w=0; h=0; bits=32
        else
            w=3; h=2; bits=$(od -An -tu2 -j14 -N2 "$e" | tr -d ' ')
        fi
        printf '%b' "\\x$(printf %02x $w)\\x$(printf %02x $h)\\x00\\x00$(le16 1)$(le16 "$bits")" >>"$out"
        printf '%b' "$(le32 "$size")$(le32 "$offset")" >>"$out"
        offset=$(( offset + size ))
    done
    cat "$@" >>"$out"
}
for bits in 1 4 8 24 32; do bitmap_entry "$bits" "$tmp/entry$bits"; done
gm convert -size 6x4 gradient:red-blue "png:$tmp/entry-png"
icon_file 1 "$tmp/p-masks.ico" "$tmp/entry1" "$tmp/entry4" "$tmp/entry8" "$tmp/entry24"
icon_file 1 "$tmp/p-zero-alpha.ico" "$tmp/entry32" "$tmp/entry8"
icon_file 1 "$tmp/p-png-entry.ico" "$tmp/entry4" "$tmp/entry-png"
icon_file 2 "$tmp/p-masks.cur" "$tmp/entry24" "$tmp/entry1"
rm "$tmp"/entry*
# Pictures that a thumbnail reduces in steps (eight times the box each way; these are also
# decoded for the fuzz target's 8 x 8 box): palette, 1-bit, alpha, 16 bits, and bitmaps of 8
# and 24 bits, which are reduced from the file's own rows.
gm convert -size 100x90 plasma:fractal -colors 200 -type Palette -compress None BMP3:"$tmp/p-steps.bmp"
gm convert -size 101x91 plasma:fractal -type TrueColor BMP3:"$tmp/p-steps-24bit.bmp"
gm convert -size 100x90 plasma:fractal -monochrome "$tmp/p-steps-mono.png"
convert -size 100x90 gradient:red-blue -alpha set -channel A -evaluate set 50% +channel "$tmp/p-steps-alpha.png"
gm convert -size 100x90 gradient:red-blue -depth 16 "$tmp/p-steps-16bit.png"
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
        { printf '%b' "\\x$(printf %02x $(( k | 192 )))"; cat "$f"; } >"$out/${base%.*}-small.$ext"
    done
done
# The JPEG seeds also under the other JPEG extensions.
for alias in jfif jpe jpeg; do
    for k in "${!names[@]}"; do
        [ "${names[$k]}" = "$alias" ] || continue
        { printf '%b' "\\x$(printf %02x "$k")"; cat "$tmp/p.jpg"; } >"$out/p.$alias"
    done
done
