#!/bin/sh
# Generates the benchmarks' picture folders once into a cache folder (outside the source tree)
# and leaves them there for later runs:
#
#   photos-12mp  300 JPEGs of 4000 x 3000 (about 3.8 MB each), every fifth progressive
#   photos-2mp   1000 JPEGs of 1632 x 1224 (about 0.65 MB each), every fifth progressive
#   photos-web   1000 JPEGs of 800 x 600 (about 0.15 MB each, as pictures saved for mail or the
#                web), every fifth progressive
#   mixed        30 each of PNG with alpha, GIF, BMP, TGA, PCX, ICO and 12-megapixel JPEG
#   baseline-2mp   1000 baseline JPEGs of 1600 x 1200 as cameras and phones save them: quality
#                  85 to 92, colour at half resolution (4:2:0, cjpeg's default), every sixth one
#                  portrait
#   baseline-12mp  300 of 4000 x 3000 made the same way
#   photos-12mp-tagged  the pictures of photos-12mp with colord-data's Adobe RGB (1998) profile
#                embedded (the same pixel values, so the two differ by the profile alone and a
#                load of one against the other gives what converting the thumbnails costs)
#
#   bench/gen_photos.sh <cache-folder> [set ...]
#
# The pictures come from gen_photos.cpp (built here with the C++ compiler alone), written as
# JPEG by libjpeg's own cjpeg at quality 90, and into the other kinds by GraphicsMagick
# (ImageMagick for ICO, which GraphicsMagick cannot write). A finished set carries a stamp
# naming its recipe; a set without a current stamp is made again.
set -eu

# One picture: <folder> <name> <kind> <width> <height> <seed> [p progressive, b baseline]
# [JPEG quality, 90 unless given]
one() {
    dir=$1 name=$2 kind=$3 w=$4 h=$5 seed=$6 prog=${7:-b} quality=${8:-90}
    out="$dir/$name"
    [ -s "$out" ] && return 0
    part="$out.part"
    case $kind in
    jpg)
        icc=
        [ -n "${TAG_PROFILE:-}" ] && icc="-icc $TAG_PROFILE"
        # shellcheck disable=SC2086 # $icc is two words or none
        if [ "$prog" = p ]; then
            "$gen" "$w" "$h" "$seed" | cjpeg -quality "$quality" -progressive $icc >"$part"
        else
            "$gen" "$w" "$h" "$seed" | cjpeg -quality "$quality" $icc >"$part"
        fi ;;
    png) "$gen" "$w" "$h" "$seed" 1 alpha | gm convert pam:- "png:$part" ;;
    gif) "$gen" "$w" "$h" "$seed" | gm convert ppm:- -colors 256 "gif:$part" ;;
    bmp) "$gen" "$w" "$h" "$seed" | gm convert ppm:- "bmp3:$part" ;;
    tga) "$gen" "$w" "$h" "$seed" | gm convert ppm:- "tga:$part" ;;
    pcx) "$gen" "$w" "$h" "$seed" | gm convert ppm:- "pcx:$part" ;;
    ico) "$gen" "$w" "$h" "$seed" |
            convert-im6 ppm:- -define icon:auto-resize=256,48,32,16 "ico:$part" ;;
    *) echo "unknown kind $kind" >&2; return 1 ;;
    esac
    mv "$part" "$out"
}

# The script runs itself once per picture (from xargs, one job per core).
if [ "${1:-}" = --one ]; then
    shift
    gen=$GEN_PHOTOS
    one "$@"
    exit
fi

if [ $# -lt 1 ]; then
    echo "usage: $0 <cache-folder> [photos-12mp|photos-2mp|photos-web|mixed|photos-12mp-tagged|baseline-2mp|baseline-12mp ...]" >&2
    exit 64
fi
cache=$1
shift
sets=${*:-photos-12mp photos-2mp photos-web mixed}
here=$(cd "$(dirname "$0")" && pwd)
recipe=3
jobs=$(nproc)

for tool in cjpeg gm convert-im6 "${CXX:-c++}"; do
    command -v "$tool" >/dev/null || { echo "$0: $tool is missing" >&2; exit 1; }
done

mkdir -p "$cache"
gen="$cache/gen_photos"
if [ ! -x "$gen" ] || [ -n "$(find "$here/gen_photos.cpp" -newer "$gen")" ]; then
    "${CXX:-c++}" -O2 -std=c++17 -Wall -Wextra -Wpedantic -Werror -o "$gen" "$here/gen_photos.cpp"
fi

# Lines "<name> <kind> <width> <height> <seed> [p]" for one set.
plan() {
    case $1 in
    photos-12mp | photos-12mp-tagged)
        i=0
        while [ $i -lt 300 ]; do
            p=b; [ $((i % 5)) -eq 4 ] && p=p
            printf 'photo%04d.jpg jpg 4000 3000 %d %s\n' $i $((1000 + i)) "$p"
            i=$((i + 1))
        done ;;
    photos-2mp)
        i=0
        while [ $i -lt 1000 ]; do
            p=b; [ $((i % 5)) -eq 4 ] && p=p
            printf 'photo%04d.jpg jpg 1632 1224 %d %s\n' $i $((5000 + i)) "$p"
            i=$((i + 1))
        done ;;
    photos-web)
        i=0
        while [ $i -lt 1000 ]; do
            p=b; [ $((i % 5)) -eq 4 ] && p=p
            printf 'photo%04d.jpg jpg 800 600 %d %s\n' $i $((7000 + i)) "$p"
            i=$((i + 1))
        done ;;
    mixed)
        i=0
        while [ $i -lt 30 ]; do
            s=$((9000 + 10 * i))
            printf 'alpha%02d.png png 1920 1080 %d\n' $i $s
            printf 'anim%02d.gif gif 640 480 %d\n' $i $((s + 1))
            printf 'scan%02d.bmp bmp 1920 1080 %d\n' $i $((s + 2))
            printf 'render%02d.tga tga 1920 1080 %d\n' $i $((s + 3))
            printf 'paint%02d.pcx pcx 1280 960 %d\n' $i $((s + 4))
            printf 'icon%02d.ico ico 256 256 %d\n' $i $((s + 5))
            p=b; [ $((i % 5)) -eq 4 ] && p=p
            printf 'camera%02d.jpg jpg 4000 3000 %d %s\n' $i $((s + 6)) "$p"
            i=$((i + 1))
        done ;;
    baseline-2mp | baseline-12mp)
        if [ "$1" = baseline-2mp ]; then n=1000 w=1600 h=1200 s0=11000; else n=300 w=4000 h=3000 s0=13000; fi
        i=0
        while [ $i -lt $n ]; do
            q=$((85 + i % 8))
            if [ $((i % 6)) -eq 5 ]; then
                printf 'img%04d.jpg jpg %d %d %d b %d\n' $i "$h" "$w" $((s0 + i)) $q
            else
                printf 'img%04d.jpg jpg %d %d %d b %d\n' $i "$w" "$h" $((s0 + i)) $q
            fi
            i=$((i + 1))
        done ;;
    *) echo "unknown set $1" >&2; return 1 ;;
    esac
}

GEN_PHOTOS=$gen
export GEN_PHOTOS
self="$here/$(basename "$0")"
for set in $sets; do
    dir="$cache/$set"
    stamp="$dir/.complete"
    if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "recipe $recipe" ]; then
        continue
    fi
    TAG_PROFILE=
    if [ "$set" = photos-12mp-tagged ]; then
        TAG_PROFILE=/usr/share/color/icc/colord/AdobeRGB1998.icc
        [ -f "$TAG_PROFILE" ] || { echo "$0: $TAG_PROFILE is missing (colord-data)" >&2; exit 1; }
    fi
    export TAG_PROFILE
    echo "generating $set into $dir ..."
    rm -rf "$dir"
    mkdir -p "$dir"
    plan "$set" | xargs -P "$jobs" -L 1 sh "$self" --one "$dir"
    echo "recipe $recipe" >"$stamp"
done
