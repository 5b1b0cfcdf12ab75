#!/usr/bin/env bash
# Drag and drop between two programs, as from a file manager: a drag source (drag_source)
# offers a folder and then a picture as file URIs, and the mouse, driven with xdotool, carries
# each onto the browser. A folder is listed, a picture also opens the viewer, both are taken as
# a copy (never a move), and a drop while the browser is still busy with a load (its "Done!"
# box open) is refused. Runs inside an X session (see run_in_xvfb.sh).
#   drop_session.sh BINARY DRAG_SOURCE
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

binary=$1
source_binary=$2
work=$(mktemp -d)
pid=
source_pid=
cleanup() {
    if [ -n "$pid" ]; then kill -KILL "$pid" 2>/dev/null || true; fi
    if [ -n "$source_pid" ]; then kill "$source_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

pics=$work/pictures
other=$work/other
mkdir -p "$pics" "$other"
convert -size 120x90 xc:red "$pics/a-red.png"
convert -size 120x90 xc:lime "$pics/b-green.png"
convert -size 120x90 xc:magenta "$other/c-magenta.png"

"$binary" >"$work/out.log" 2>&1 &
pid=$!
browser=$(wait_window "Tavrin Thumb" 30) || fail "the browser window did not appear"

# drag URI: starts a drag source offering URI, carries it from the source onto the browser's
# grid with the mouse and lets go; the source's report is in $work/source.log.
drag() {
    local src
    "$source_binary" "$1" >"$work/source.log" 2>&1 &
    source_pid=$!
    src=$(wait_window "Drag source" 20) || fail "the drag source did not appear"
    xdotool windowmove "$src" 0 0
    sleep 0.3
    xdotool mousemove --window "$src" 100 75 mousedown 1
    sleep 0.3
    # Motion in steps, so that the browser hears of the drag as it enters and moves over it.
    for step in 1 2 3 4 5 6; do
        xdotool mousemove --window "$browser" $((30 * step)) $((20 * step + 60))
        sleep 0.1
    done
    sleep 0.3
    xdotool mouseup 1
}

# source_says WORD: the drag source reports that its drop ended as WORD, and goes.
source_says() {
    local end=$(( $(date +%s) + 10 ))
    while [ "$(date +%s)" -lt "$end" ]; do
        grep -q "^dropped: " "$work/source.log" && break
        sleep 0.1
    done
    grep -qx "dropped: $1" "$work/source.log" \
        || fail "the drop ended as '$(cat "$work/source.log")', not as $1"
    kill "$source_pid" 2>/dev/null || true
    wait "$source_pid" 2>/dev/null || true
    source_pid=
}

# A folder dropped: listed as the picker's choice, "Done!" once.
drag "file://$pics"
box=$(wait_window "Done!" 30) || { cat "$work/out.log" >&2; fail "a dropped folder was not listed"; }
source_says copy
echo "folder: dropped as a copy and listed"

# Dropped while the load is not over (its "Done!" box is still open): refused.
drag "file://$other"
source_says none
key "$box" Return
wait_gone "Done!" 10 || fail "the Done! box did not close"
echo "a drop during the load: refused"

# A picture dropped: the viewer on it, its folder listed behind it with no "Done!".
drag "file://$other/c-magenta.png"
viewer=$(wait_window "Tavrin Image Editor" 30) || fail "the viewer did not open on the dropped picture"
source_says copy
shows "$viewer" 40 40 "255 0 255" || fail "the viewer does not show the dropped picture"
key "$viewer" Escape
wait_gone "Tavrin Image Editor" 10 || fail "Esc did not close the viewer"
wait_window "Tavrin Thumb" 30 >/dev/null || fail "the dropped picture's folder was not listed"
[ -z "$(visible_windows '^Done!$')" ] || fail "a Done! box after a dropped picture"
echo "picture: dropped as a copy, viewed"

[ -f "$pics/a-red.png" ] && [ -f "$other/c-magenta.png" ] || fail "a dropped file went missing"
key "$browser" Escape
ended "$pid" 10 || fail "the program did not end on Esc"
pid=
[ "$exit_status" -eq 0 ] || fail "the program ended with status $exit_status"
echo "drop session: passed"
