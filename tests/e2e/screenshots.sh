#!/usr/bin/env bash
# Pictures of the program for its README, made from the running program so that they show it as
# it is: the browser with a loaded folder and a selected thumbnail, the viewer, and the About box.
# The folder is generated here (colourful gradients), so every run shows the same pictures.
#   screenshots.sh OUTPUT_DIR [BINARY]
# Runs inside an X session with a window manager; to refresh the committed pictures, from the
# top of the source tree after a build:
#   tests/e2e/run_in_xvfb.sh tests/e2e/screenshots.sh docs/screenshots
# BINARY defaults to the dev preset's build. Writes browser.png, viewer.png and about.png, each
# cut to its window with the title bar, and checks that each really shows its window.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
with_a11y "$@"

[ $# -ge 1 ] || {
    echo "usage: screenshots.sh OUTPUT_DIR [BINARY]" >&2
    exit 2
}
out=$1
binary=${2:-$here/../../build/dev/app/tavrin-pictor-view}
[ -x "$binary" ] || fail "no program at $binary (build it first, or name it)"
for tool in convert import xprop xwininfo; do
    command -v "$tool" >/dev/null || fail "$tool is missing (Debian: imagemagick, x11-utils)"
done
mkdir -p "$out"

work=$(mktemp -d)
pid=
trap 'if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi; rm -rf "$work"' EXIT

# Twelve pictures of different shapes and kinds, named for what they look like. The viewer opens
# on "lagoon", which is larger than its viewport, so its scroll bars are in use.
pics="$work/Holiday pictures"
mkdir -p "$pics"
picture() {
    local name=$1 size=$2
    shift 2
    convert -size "$size" "$@" "$pics/$name"
}
picture aurora.png 160x120 gradient:'#00e5a0'-'#3a0ca3'
picture blossom.jpg 120x160 radial-gradient:'#ffd6e8'-'#d6336c'
picture citrus.png 160x160 radial-gradient:'#fff3b0'-'#f77f00'
picture dune.bmp 200x100 gradient:'#ffe8a3'-'#c1502e'
picture glacier.png 120x160 gradient:'#e0fbff'-'#0077b6'
picture lagoon.jpg 640x480 \( gradient:'#48cae4'-'#023e8a' \) \
    \( -size 640x480 radial-gradient:'#ffffff'-'#000000' \) -compose multiply -composite
picture lavender.gif 160x120 gradient:'#e0c3fc'-'#6a4c93' -rotate 90
picture meadow.png 160x120 gradient:'#d8f3dc'-'#2d6a4f'
picture nightfall.jpg 160x120 gradient:'#001d3d'-'#ff7b00'
picture orchid.png 100x100 radial-gradient:'#f72585'-'#3a0ca3'
picture rainbow.png 180x120 gradient:red-blue -function sinusoid 1,90 \
    \( -size 180x120 gradient:'#ff0000'-'#00ff00' -rotate 90 -resize 180x120! \) \
    -compose screen -composite
picture sunset.bmp 160x110 gradient:'#ffba08'-'#9d0208'

"$binary" >"$work/out.log" 2>&1 &
pid=$!

# settled WINDOW: waits until two captures of the window in a row show the same pixels.
settled() {
    local before now
    before=$(import -window "$1" rgb:- 2>/dev/null | md5sum)
    same() {
        now=$(import -window "$1" rgb:- 2>/dev/null | md5sum)
        [ "$now" = "$before" ] && return 0
        before=$now
        return 1
    }
    wait_for "the window $1 to settle" same "$1"
}

# shot WINDOW NAME: the window with its frame, cut out of the whole screen.
shot() {
    local id=$1 file=$out/$2 left right top bottom
    focus "$id"
    # The pointer away from the window, so no tooltip or hover shows; then the window's
    # picture is taken once it has settled: two captures in a row alike.
    xdotool mousemove --sync 1023 767
    settled "$id" || fail "the window $2 kept changing"
    # xwininfo tells where the window's inside really is; the frame's extents are around it.
    local info x y w h
    info=$(xwininfo -id "$id")
    x=$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$info")
    y=$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$info")
    w=$(sed -n 's/^ *Width: *//p' <<<"$info")
    h=$(sed -n 's/^ *Height: *//p' <<<"$info")
    read -r left right top bottom < <(xprop -id "$id" _NET_FRAME_EXTENTS 2>/dev/null |
        sed -n 's/.*= *\([0-9]*\), *\([0-9]*\), *\([0-9]*\), *\([0-9]*\).*/\1 \2 \3 \4/p')
    left=${left:-0} right=${right:-0} top=${top:-0} bottom=${bottom:-0}
    x=$((x - left)) y=$((y - top)) w=$((w + left + right)) h=$((h + top + bottom))
    import -window root "$work/screen.png"
    convert "$work/screen.png" -crop "${w}x${h}+${x}+${y}" +repage -strip \
        -define png:compression-level=9 "$file"
    # A picture of an empty or black screen means the capture went wrong.
    local colours
    colours=$(convert "$file" -format '%k' info:)
    [ "$colours" -gt 16 ] || fail "$file shows only $colours colours"
    echo "wrote $file (${w}x${h}, $(($(stat -c %s "$file") / 1024)) KiB)"
}

browser=$(wait_window "Tavrin Thumb") || fail "the browser window did not appear"
key "$browser" ctrl+b
picker=$(wait_window "Select For Destination Directory To Save \(copy to\):") \
    || fail "the folder picker did not appear"
# The file name field has the focus: type the folder (again, until the field holds it) and
# confirm it.
enter_text "$picker" "$pics" picker_holds "$pics" \
    || fail "the picker did not take the folder as typed"
xdotool key Return
done_box=$(wait_window "Done!") || fail "the load did not end with Done!"
key "$done_box" Return
wait_gone "Done!" || fail "the Done! box did not close"

# Select "lagoon" (the sixth by name) from the keyboard: the first thumbnail has the focus
# after a load; Space selects it and each Right moves the selection on.
focus "$browser"
xdotool key --clearmodifiers space Right Right Right Right Right
shot "$browser" browser.png

key "$browser" ctrl+e
viewer=$(wait_window "Tavrin Image Editor") || fail "Ctrl+E did not open the viewer"
shot "$viewer" viewer.png

key "$viewer" alt+a
about=$(wait_window "About Tavrin Pictor View") || fail "Alt+A did not open the About box"
shot "$about" about.png

key "$about" Escape
wait_gone "About Tavrin Pictor View" || fail "Esc did not close the About box"
key "$viewer" Escape
wait_gone "Tavrin Image Editor" || fail "Esc did not close the viewer"
key "$browser" Escape
ended "$pid" || fail "the program did not end on Esc"
pid=
echo "screenshots: written to $out"
