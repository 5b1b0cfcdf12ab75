#!/usr/bin/env bash
# A person's session with the real program and the real Qt dialogs: browse a folder of pictures,
# select a thumbnail, open the viewer, step back, close it, delete a file and see the folder
# listed again, then end the program with Esc. Runs inside an X session (see run_in_xvfb.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
with_a11y "$@"

binary=$1
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
pics=$work/pictures
mkdir -p "$pics"
for c in red green blue yellow; do
    convert -size 120x90 "xc:$c" "$pics/$c.png"
done

"$binary" >"$work/out.log" 2>&1 &
pid=$!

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
# What the window manager reads for the title bars and its window list: the browser has every
# size of the application's icon, a box those up to 64 pixels.
icon_sizes() {
    xprop -len 2000000 -id "$1" _NET_WM_ICON | grep -o 'Icon ([0-9]* x [0-9]*)' \
        | sed 's/Icon (\([0-9]*\) x \([0-9]*\))/\1x\2/' | sort -n | tr '\n' ' '
}
sizes=$(icon_sizes "$browser")
[ "$sizes" = "16x16 22x22 24x24 32x32 48x48 64x64 128x128 256x256 " ] \
    || fail "the browser's window icon has the sizes $sizes"
sizes=$(icon_sizes "$done_box")
[ "$sizes" = "16x16 22x22 24x24 32x32 48x48 64x64 " ] \
    || fail "the Done! box's window icon has the sizes $sizes"
key "$done_box" Return
wait_gone "Done!" || fail "the Done! box did not close"

# Select the first thumbnail with the mouse: it sits at the top left of the grid frame.
focus "$browser"
eval "$(xdotool getwindowgeometry --shell "$browser")"
# The click and the keys after it reach the program in the order they were sent.
xdotool mousemove --sync --window "$browser" 50 110 click 1
key "$browser" ctrl+e
viewer=$(wait_window "Tavrin Image Editor") || fail "Edit did not open the viewer"
# Step back with << (top left of the button column, inside its frame).
eval "$(xdotool getwindowgeometry --shell "$viewer")"
xdotool mousemove --window "$viewer" $(( WIDTH - 118 + 30 + 8 + 16 )) $(( 3 + 16 + 12 )) click 1
key "$viewer" Escape
wait_gone "Tavrin Image Editor" || fail "Esc did not close the viewer"

# Delete the selected file (blue.png is the first by name) through the confirmation box.
[ -f "$pics/blue.png" ] || fail "blue.png missing before the delete"
key "$browser" Delete
question=$(wait_window "Delete\?") || fail "no confirmation box"
key "$question" alt+y
deleted=$(wait_window "Deleted!") || fail "no Deleted! box"
key "$deleted" Return
relisted=$(wait_window "Done!") || fail "the folder was not listed again"
key "$relisted" Return
[ ! -e "$pics/blue.png" ] || fail "blue.png still there after the delete"
[ -f "$pics/red.png" ] && [ -f "$pics/green.png" ] && [ -f "$pics/yellow.png" ] \
    || fail "another file went missing"

key "$browser" Escape
ended "$pid" || fail "the program did not end on Esc"
[ "$exit_status" -eq 0 ] || fail "the program ended with status $exit_status"
echo "browse session: passed"
