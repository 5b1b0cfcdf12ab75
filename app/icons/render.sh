#!/usr/bin/env bash
# Renders the hicolor PNG sizes of the program's icon from tavrin-pictor-view.svg, beside this
# script. The PNGs are committed, so a build needs no SVG renderer; run this after changing the
# SVG (Debian librsvg2-bin gives rsvg-convert; ImageMagick's convert is the fallback).
set -euo pipefail
cd "$(dirname "$0")"
svg=tavrin-pictor-view.svg
for size in 16 22 24 32 48 64 128 256; do
    out=tavrin-pictor-view-$size.png
    if command -v rsvg-convert >/dev/null; then
        rsvg-convert -w "$size" -h "$size" "$svg" -o "$out"
    else
        convert -background none -density $((96 * size / 128)) "$svg" -resize "${size}x${size}" \
            "$out"
    fi
    echo "$out"
done
