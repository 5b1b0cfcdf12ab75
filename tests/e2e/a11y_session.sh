#!/usr/bin/env bash
# The program as a screen reader and a keyboard-only person meet it: the real binary runs with
# Qt's AT-SPI bridge on a private accessibility bus, and every step is checked in the tree that
# assistive technology reads (a11y_tree.py): the windows, the names of their controls, which are
# enabled, checked and focused, and what the load bar reports. After the folder picker the whole
# session runs from the keyboard alone: Tab to the thumbnails, the arrow keys through them as
# through an option group, the commands by their shortcuts and mnemonics.
# Runs inside an X session (see run_in_xvfb.sh). Exits 77 when AT-SPI is not installed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

binary=$1

# Debian's pyatspi belongs to the system's Python, which need not be the first on PATH.
python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3
launcher=
for l in /usr/libexec/at-spi-bus-launcher /usr/lib/at-spi2-core/at-spi-bus-launcher; do
    [ -x "$l" ] && launcher=$l && break
done
if [ -z "$launcher" ] || ! command -v dbus-run-session >/dev/null \
    || ! "$python" -c 'import pyatspi' 2>/dev/null; then
    echo "SKIP: AT-SPI is not installed (Debian: at-spi2-core, python3-pyatspi, dbus)" >&2
    exit 77
fi

# A session bus of our own, so that nothing of a desktop this may run in sees the program.
if [ "${TPV_A11Y_BUS:-}" != 1 ]; then
    export TPV_A11Y_BUS=1
    exec dbus-run-session -- "$0" "$@"
fi

work=$(mktemp -d)
pid=
bus=
cleanup() {
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
    if [ -n "$bus" ]; then kill "$bus" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

tree() { "$python" "$here/a11y_tree.py" "$@"; }
expect() { tree expect "$@" || fail "the accessibility tree is not as expected (see above)"; }

# Thirty pictures of four kinds, so that the grid has more rows than the frame shows.
pics=$work/pictures
mkdir -p "$pics"
colours=(red orange yellow lime green teal cyan blue navy purple magenta pink brown olive gold)
names=()
kinds=(png jpg bmp gif)
for i in $(seq 0 29); do
    name=$(printf 'picture-%02d.%s' "$i" "${kinds[$((i % 4))]}")
    a=${colours[$((i % 15))]}
    b=${colours[$(((i * 7 + 3) % 15))]}
    convert -size 96x72 "gradient:$a-$b" "$pics/$name"
    names+=("$name")
done

"$launcher" --launch-immediately >"$work/bus.log" 2>&1 &
bus=$!

QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 "$binary" >"$work/out.log" 2>&1 &
pid=$!

browser=$(wait_window "Tavrin Thumb") || fail "the browser window did not appear"
focus "$browser"

# At start-up: the menus and the toolbar by name, the commands on a selection disabled, the
# scroll bar and the load bar named, and nothing a person can reach without a name.
expect --all-named "Tavrin Thumb" \
    "menu item|About|enabled" "menu item|Edit|!enabled" "menu item|File|enabled" \
    "push button|browse folder for image...|enabled" \
    "push button|copy image...|!enabled" \
    "push button|delete the current image file...|!enabled" \
    "push button|edit the selected image file...|!enabled" \
    "push button|exit this program...|enabled" \
    "push button|about this program...|enabled" \
    "scroll bar|Scroll the thumbnails|!enabled" \
    "progress bar|Load progress||min"
echo "start-up: the browser's controls are named, copy, delete and edit disabled"

# Browse: the folder picker is Qt's own dialog; its file name field has the focus.
key "$browser" ctrl+b
picker=$(wait_window "Select For Destination Directory To Save \(copy to\):") \
    || fail "the folder picker did not appear"
# The folder is typed until the field holds it (keys typed while the window manager still
# hands the focus over would be lost), and only then confirmed.
holds() { tree --timeout 15 text "Select For Destination Directory To Save (copy to):" "$1"; }
enter_text "$picker" "$pics" holds "$pics" || fail "the picker did not take the folder as typed"
xdotool key Return
done_box=$(wait_window "Done!") || fail "the load did not end with Done!"
expect "Done!" "push button|OK|enabled,focused"
key "$done_box" Return
wait_gone "Done!" || fail "the Done! box did not close"
focus "$browser"

# The loaded folder: one thumbnail per file, named by its file name, none selected yet; the
# load bar full; the grid is taller than the frame, so the scroll bar is enabled.
thumbs=()
for n in "${names[@]}"; do
    thumbs+=("radio button|$n|enabled,!checked")
done
expect --all-named "Tavrin Thumb" "${thumbs[@]}" \
    "scroll bar|Scroll the thumbnails|enabled|min" \
    "progress bar|Load progress||max" \
    "push button|copy image...|!enabled" \
    "push button|edit the selected image file...|!enabled"
echo "loaded: ${#names[@]} thumbnails named by their files, the load bar full"

# From the keyboard alone: Tab until the first thumbnail has the focus (it may have it already;
# the focus chain is the scroll bar and the thumbnails, so the wait is bounded), Space selects it.
first=
# Each Tab is followed by a wait for the focus to move, so that a slow machine never sees a
# Tab before the last one has been handled.
focus_left() {
    local now
    now=$(tree focused "Tavrin Thumb" 2>/dev/null) && [ "$now" != "$1" ]
}
for _ in $(seq 0 40); do
    before=$(tree focused "Tavrin Thumb") || fail "no focus in the browser"
    if [ "$before" = "radio button|${names[0]}" ]; then
        first=yes
        break
    fi
    xdotool key --clearmodifiers Tab
    wait_for "the focus to leave '$before' after Tab" focus_left "$before" || break
done
[ -n "$first" ] || {
    tree dump "Tavrin Thumb" >&2 || true
    fail "Tab never reached the first thumbnail"
}
xdotool key --clearmodifiers space
expect "Tavrin Thumb" "radio button|${names[0]}|checked,focused" \
    "menu item|Edit|enabled" \
    "push button|copy image...|enabled" \
    "push button|delete the current image file...|enabled" \
    "push button|edit the selected image file...|enabled"
echo "keyboard: Tab reaches the grid, Space selects; copy, delete and edit enabled"

# The arrow keys move the selection as in an option group: forward with Right and Down, back
# with Left and Up, one thumbnail at a time, the focus going along.
step() {
    local keyname=$1 on=$2 off=$3
    xdotool key --clearmodifiers "$keyname"
    expect "Tavrin Thumb" "radio button|$on|checked,focused" "radio button|$off|!checked,!focused"
}
step Right "${names[1]}" "${names[0]}"
step Down "${names[2]}" "${names[1]}"
step Left "${names[1]}" "${names[2]}"
step Up "${names[0]}" "${names[1]}"
# Far down the grid, below the frame's lower edge: the selection goes on, and the grid follows.
for _ in $(seq 1 25); do
    xdotool key --clearmodifiers Right
done
expect "Tavrin Thumb" "radio button|${names[25]}|checked,focused" \
    "radio button|${names[0]}|!checked" "scroll bar|Scroll the thumbnails|enabled|!min"
echo "keyboard: the arrow keys move the selection through the grid, which scrolls along"

# The viewer, by its shortcut, on the selected file.
xdotool key --clearmodifiers ctrl+e
viewer=$(wait_window "Tavrin Image Editor") || fail "Ctrl+E did not open the viewer"
focus "$viewer"
expect --all-named "Tavrin Image Editor" \
    "push button|Previous picture|enabled" "push button|Next picture|!enabled" \
    "push button|Set as wallpaper|enabled" "push button|Negate|enabled" \
    "push button|Copy file|enabled" "push button|Delete file|enabled" \
    "push button|Slide show|enabled" "push button|Open file|enabled" \
    "push button|Close viewer|enabled" "push button|About|enabled" \
    "scroll bar|Horizontal scroll" "scroll bar|Vertical scroll"
# Enter presses the default button, Slide show, though the window put the focus on << as it
# opened: the show runs (Open is disabled while it runs), and Enter again stops it.
expect "Tavrin Image Editor" "push button|Previous picture|focused"
xdotool key --clearmodifiers Return
expect "Tavrin Image Editor" "push button|Open file|!enabled"
xdotool key --clearmodifiers Return
expect "Tavrin Image Editor" "push button|Open file|enabled"
echo "viewer: Enter starts and stops the slide show from the focus placed at opening"
# Its buttons in the column are reached with Tab; the focus moves from one to the next.
focused_button() {
    tree dump "Tavrin Image Editor" | sed -n "s/^ *\[push button\] '\(.*\)'.*focused.*/\1/p"
}
before=$(focused_button)
[ -n "$before" ] || fail "no button of the viewer has the focus"
xdotool key --clearmodifiers Tab
after=
moved() {
    after=$(focused_button)
    [ -n "$after" ] && [ "$after" != "$before" ]
}
wait_for "the focus to move from '$before' after Tab in the viewer" moved \
    || fail "Tab did not move the focus in the viewer (from '$before' to '$after')"
echo "viewer: its buttons named; Tab moves the focus from '$before' to '$after'"
# A button the person moved the focus to takes Enter: back to << with Shift+Tab, and Enter
# steps to the list's last picture (which enables >>) rather than starting the show.
xdotool key --clearmodifiers shift+Tab
expect "Tavrin Image Editor" "push button|Previous picture|focused"
xdotool key --clearmodifiers Return
expect "Tavrin Image Editor" "push button|Next picture|enabled" "push button|Open file|enabled"
echo "viewer: Enter presses the button tabbed to"
# The open dialog starts in the folder of the picture shown, on the first of its filters
# whatever the picture's kind (a JPEG here); Esc cancels it.
xdotool key --clearmodifiers alt+o
dialog=$(wait_window "Browse Picture File\(s\)" 20) || fail "Alt+O did not open the open dialog"
expect "Browse Picture File(s)" "combo box|$pics" "combo box|Cursor (*.CUR)"
key "$dialog" Escape
wait_gone "Browse Picture File\(s\)" 10 || fail "Esc did not close the open dialog"
echo "open dialog: in the picture's folder, on the first filter"

# Its About button by its mnemonic; the About box, and Esc closes it again.
xdotool key --clearmodifiers alt+a
about=$(wait_window "About Tavrin Pictor View") || fail "Alt+A did not open the About box"
expect --all-named "About Tavrin Pictor View" \
    "push button|OK|enabled,focused" "push button|System Info|enabled" \
    "label|Tavrin Pictor View" "label|Version 1.0.0"
key "$about" Escape
wait_gone "About Tavrin Pictor View" || fail "Esc did not close the About box"
key "$viewer" Escape
wait_gone "Tavrin Image Editor" || fail "Esc did not close the viewer"
echo "about box: named, OK focused; closed with Esc, and the viewer too"

# The browser's own About item on the menu bar, by its mnemonic; Return presses OK.
key "$browser" alt+a
about=$(wait_window "About Tavrin Pictor View") || fail "Alt+A did not open the About box"
expect "About Tavrin Pictor View" "push button|OK|focused"
key "$about" Return
wait_gone "About Tavrin Pictor View" || fail "Return did not close the About box"
expect "Tavrin Thumb" "radio button|${names[25]}|checked"

# Esc ends the program, which leaves the desktop's tree.
key "$browser" Escape
ended "$pid" || fail "the program did not end on Esc"
pid=
[ "$exit_status" -eq 0 ] || fail "the program ended with status $exit_status"
tree --timeout "$wait_deadline" gone || fail "the program stayed in the accessibility tree after it ended"
echo "a11y session: passed"
