#!/usr/bin/env bash
# Writes one small picture of each listed kind into the folder given, each prefixed with the
# selector byte that makes the fuzz target decode it under its own extension.
set -euo pipefail
out=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
names=(cur ico bmp jfif jpe jpeg jpg gif pcx png tga wmf)
gm convert -size 20x12 gradient:red-blue "$tmp/p.png"
gm convert "$tmp/p.png" "$tmp/p.bmp"
gm convert "$tmp/p.png" "$tmp/p.gif"
gm convert "$tmp/p.png" "$tmp/p.jpg"
gm convert "$tmp/p.png" "$tmp/p.pcx"
gm convert "$tmp/p.png" "$tmp/p.tga"
convert "$tmp/p.png" -define icon:auto-resize=16 "$tmp/p.ico"
cp "$tmp/p.ico" "$tmp/p.cur"
printf '\xd7\xcd\xc6\x9a\x00\x00\x00\x00\x00\x00\x64\x00\x64\x00\xa0\x05\x00\x00\x00\x00\x31\x0b' >"$tmp/p.wmf"
printf '\x01\x00\x09\x00\x00\x03\x0d\x00\x00\x00\x01\x00\x05\x00\x00\x00\x00\x00' >>"$tmp/p.wmf"
printf '\x05\x00\x00\x00\x0b\x02\x00\x00\x00\x00\x05\x00\x00\x00\x0c\x02\x64\x00\x64\x00' >>"$tmp/p.wmf"
printf '\x03\x00\x00\x00\x00\x00' >>"$tmp/p.wmf"
for i in "${!names[@]}"; do
    ext=${names[$i]}
    src=$tmp/p.$ext
    case $ext in jfif|jpe|jpeg) src=$tmp/p.jpg ;; esac
    { printf "\\x$(printf %02x "$i")"; cat "$src"; } >"$out/$ext"
    { printf "\\x$(printf %02x $(( i | 128 )))"; cat "$src"; } >"$out/$ext-thumb"
done
