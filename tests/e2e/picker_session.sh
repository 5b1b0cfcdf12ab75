#!/usr/bin/env bash
# The folder picker is not modal and works from whichever window asks for it: from the viewer,
# itself modal over the browser, its close box and its own keys answer; a copy made through it
# holds the source's bytes; and it still answers while the About box, opened from the viewer
# while the picker waits, is open. Runs inside an X session (see run_in_xvfb.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

binary=$1

# Where AT-SPI is installed, the boxes' texts are read as a screen reader reads them; elsewhere
# only their titles are seen.
python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3
launcher=
for l in /usr/libexec/at-spi-bus-launcher /usr/lib/at-spi2-core/at-spi-bus-launcher; do
    [ -x "$l" ] && launcher=$l && break
done
a11y=0
if [ -n "$launcher" ] && command -v dbus-run-session >/dev/null \
    && "$python" -c 'import pyatspi' 2>/dev/null; then
    a11y=1
    if [ "${TPV_A11Y_BUS:-}" != 1 ]; then
        export TPV_A11Y_BUS=1
        exec dbus-run-session -- "$0" "$@"
    fi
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

# says WINDOW TEXT: the box titled WINDOW shows TEXT (when AT-SPI can tell).
says() {
    [ "$a11y" = 1 ] || return 0
    "$python" "$here/a11y_tree.py" expect "$1" "label|$2" \
        || fail "the box \"$1\" does not say \"$2\""
}
pics=$work/pictures
first=$work/first
second=$work/second
mkdir -p "$pics" "$first" "$second"
convert -size 120x90 gradient:red-blue "$pics/a.png"
convert -size 90x60 xc:green "$pics/b.png"
picker_title="Select For Destination Directory To Save \(copy to\):"

# holds FOLDER: the picker's name field holds FOLDER (when AT-SPI can tell). A short wait: a
# text that has not arrived by then is typed again.
holds() {
    [ "$a11y" = 1 ] || return 0
    "$python" "$here/a11y_tree.py" --timeout 15 text "${picker_title//\\/}" "$1" 2>/dev/null
}

# pick FOLDER: waits for the picker, types the folder into its name field and confirms it.
pick() {
    local picker
    picker=$(wait_window "$picker_title") || fail "the folder picker did not appear"
    enter_text "$picker" "$1" holds "$1" || fail "the picker did not take the folder $1 as typed"
    xdotool key Return
    wait_gone "$picker_title" || fail "the picker did not take the folder $1"
}

if [ "$a11y" = 1 ]; then
    "$launcher" --launch-immediately >"$work/bus.log" 2>&1 &
    bus=$!
    export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1
fi
# Any QtProject.conf is from before: the session must not write one.
rm -f "${XDG_CONFIG_HOME:-$HOME/.config}/QtProject.conf"
"$binary" >"$work/out.log" 2>&1 &
pid=$!

browser=$(wait_window "Tavrin Thumb") || fail "the browser window did not appear"
key "$browser" ctrl+b
pick "$pics"
done_box=$(wait_window "Done!") || fail "the load did not end with Done!"
key "$done_box" Return
wait_gone "Done!" || fail "the Done! box did not close"

# The first thumbnail (a.png) sits at the top left of the grid frame.
focus "$browser"
# The click and the keys after it reach the program in the order they were sent.
xdotool mousemove --sync --window "$browser" 50 110 click 1
key "$browser" ctrl+e
viewer=$(wait_window "Tavrin Image Editor") || fail "Edit did not open the viewer"

# Copy from the viewer; the picker's close box (the window manager's close) cancels it.
key "$viewer" alt+c
picker=$(wait_window "$picker_title") || fail "Copy in the viewer showed no picker"
key "$picker" alt+F4
wait_gone "$picker_title" || fail "the picker's close box did nothing"
# A round trip through the viewer (its About box opened and closed) before looking: whatever
# the cancelled picker set off has been handled by then.
key "$viewer" alt+a
about=$(wait_window "About Tavrin Pictor View") || fail "the viewer did not open its About box"
key "$about" Escape
wait_gone "About Tavrin Pictor View" || fail "the About box did not close"
[ -z "$(visible_windows '^Done!$')" ] || fail "a cancelled picker copied"
[ -z "$(ls -A "$first")" ] || fail "a cancelled picker left files"
[ -n "$(visible_windows '^Tavrin Image Editor$')" ] || fail "the viewer closed with the picker"

# Copy again, choosing a folder: "Copy successfully!" (titled Done!) and the very bytes.
key "$viewer" alt+c
pick "$first"
copied=$(wait_window "Done!") || fail "no Copy successfully! box after choosing a folder"
says "Done!" "Copy successfully!"
key "$copied" Return
wait_gone "Done!" || fail "the Copy successfully! box did not close"
cmp "$pics/a.png" "$first/a.png" || fail "the copy's bytes differ from the source's"

# The picker waits, the viewer stays usable: its About box opens, and the picker still takes
# a folder while that modal box is open. The copy is reported once the box is closed.
key "$viewer" alt+c
wait_window "$picker_title" >/dev/null || fail "the third Copy showed no picker"
key "$viewer" alt+a
about=$(wait_window "About Tavrin Pictor View") \
    || fail "the viewer did not answer while the picker was open"
# The window manager focuses the new box before the picker is worked. The picker takes keys
# again once the program has made it the box's own transient window, which only the program
# sees (the window manager is not told): the folder is typed until the picker's field holds it,
# as AT-SPI reads it. Without AT-SPI nothing tells when the keys would be taken.
has_focus() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ]; }
wait_for "the focus on the About box" has_focus "$about"
if [ "$a11y" != 1 ]; then
    echo "SKIP: AT-SPI missing, the copy under the About box cannot be checked" >&2
    exit 77
fi
pick "$second"
# Escape closes the box, and the copy is reported after it. The window manager may still be
# restacking the windows the picker left (the box unmapped and mapped again), and a key that
# comes meanwhile is lost: Escape goes again, now and then, and only while the box is mapped
# and has the focus, until the copy's box shows.
escape_tries=0
copy_reported_after_about() {
    [ -n "$(visible_windows '^Done!$')" ] && return 0
    if [ $(( escape_tries % 20 )) -eq 0 ] && [ -n "$(visible_windows '^About Tavrin Pictor View$')" ] \
        && [ "$(xdotool getactivewindow 2>/dev/null)" = "$about" ]; then
        xdotool key --clearmodifiers Escape
    fi
    escape_tries=$(( escape_tries + 1 ))
    return 1
}
wait_for "the About box closed by Escape and the copy reported" copy_reported_after_about \
    || fail "no Copy successfully! box after the About box"
[ -z "$(visible_windows '^About Tavrin Pictor View$')" ] || fail "the copy was reported under the About box"
copied=$(wait_window "Done!") || fail "the Copy successfully! box went away"
says "Done!" "Copy successfully!"
key "$copied" Return
wait_gone "Done!" || fail "the Copy successfully! box did not close"
cmp "$pics/a.png" "$second/a.png" || fail "the second copy's bytes differ from the source's"

key "$viewer" Escape
wait_gone "Tavrin Image Editor" || fail "Esc did not close the viewer"
key "$browser" Escape
ended "$pid" || fail "the program did not end on Esc"
[ "$exit_status" -eq 0 ] || fail "the program ended with status $exit_status"
# Qt's file dialog left no history of its own in the configuration home.
[ ! -e "${XDG_CONFIG_HOME:-$HOME/.config}/QtProject.conf" ] \
    || fail "the folder picker wrote QtProject.conf in the configuration home"
[ "$a11y" = 1 ] || echo "note: AT-SPI missing, the boxes' texts were not read" >&2
echo "picker session: passed"
