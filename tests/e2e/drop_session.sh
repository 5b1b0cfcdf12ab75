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
browser=$(wait_window "Tavrin Thumb") || fail "the browser window did not appear"

# drag URI [ACTION]: starts a drag source offering URI, carries it from the source onto the
# browser's grid with the mouse and lets go; with ACTION, only once the browser has answered the
# drag with that action. The source's report is in $work/source.log.
drag() {
    local src
    "$source_binary" "$1" >"$work/source.log" 2>&1 &
    source_pid=$!
    src=$(wait_window "Drag source") || fail "the drag source did not appear"
    xdotool windowmove --sync "$src" 0 0
    focus "$src"
    xdotool mousemove --sync --window "$src" 100 75 mousedown 1
    wait_for "the drag to begin in the drag source" grep -qx dragging "$work/source.log"
    # Motion in steps, so that the browser hears of the drag as it enters and moves over it.
    for step in 1 2 3 4 5 6; do
        xdotool mousemove --sync --window "$browser" $((30 * step)) $((20 * step + 60))
    done
    if [ -n "${2:-}" ]; then
        # A small move to and fro while waiting: the window under the pointer answers moves.
        nudge=1
        answered() {
            grep -qx "action: $1" "$work/source.log" && return 0
            xdotool mousemove_relative --sync -- "$nudge" 0
            nudge=$(( -nudge ))
            return 1
        }
        wait_for "the browser to accept the drag as a $2" answered "$2"
    fi
    xdotool mouseup 1
}

# source_says WORD: the drag source reports that its drop ended as WORD, and goes.
source_says() {
    wait_for "the drag source to report how its drop ended" grep -q "^dropped: " "$work/source.log"
    grep -qx "dropped: $1" "$work/source.log" \
        || fail "the drop ended as '$(cat "$work/source.log")', not as $1"
    kill "$source_pid" 2>/dev/null || true
    wait "$source_pid" 2>/dev/null || true
    source_pid=
}

# A folder dropped: listed as the picker's choice, "Done!" once.
drag "file://$pics" copy
box=$(wait_window "Done!") || { cat "$work/out.log" >&2; fail "a dropped folder was not listed"; }
source_says copy
echo "folder: dropped as a copy and listed"

# Dropped while the load is not over (its "Done!" box is still open): refused.
drag "file://$other"
source_says none
key "$box" Return
wait_gone "Done!" || fail "the Done! box did not close"
echo "a drop during the load: refused"

# A picture dropped: the viewer on it, its folder listed behind it with no "Done!".
drag "file://$other/c-magenta.png" copy
viewer=$(wait_window "Tavrin Image Editor") || fail "the viewer did not open on the dropped picture"
source_says copy
shows "$viewer" 40 40 "255 0 255" || fail "the viewer does not show the dropped picture"
key "$viewer" Escape
wait_gone "Tavrin Image Editor" || fail "Esc did not close the viewer"
wait_window "Tavrin Thumb" >/dev/null || fail "the dropped picture's folder was not listed"
[ -z "$(visible_windows '^Done!$')" ] || fail "a Done! box after a dropped picture"
echo "picture: dropped as a copy, viewed"

[ -f "$pics/a-red.png" ] && [ -f "$other/c-magenta.png" ] || fail "a dropped file went missing"
key "$browser" Escape
ended "$pid" || fail "the program did not end on Esc"
pid=
[ "$exit_status" -eq 0 ] || fail "the program ended with status $exit_status"
echo "drop session: passed"
