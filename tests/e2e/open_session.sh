#!/usr/bin/env bash
# The program opened by the desktop: started with a folder (with a Wayland display that cannot
# be reached, so it falls back to X11), with a picture (the viewer opens on it), with a file://
# URI, with a name that is not UTF-8 and with a missing path (the warning box), each ended with
# Esc or with SIGTERM; then the installed desktop entry made the default for JPEG with
# xdg-mime, and xdg-open on a photo opening the viewer on that photo, also on one in a folder
# of hundreds of large photos, whose thumbnails load behind the viewer; last, a picture viewed
# on a screen that the desktop calibrated. Runs inside an X session (see run_in_xvfb.sh).
#   open_session.sh BINARY DESKTOP_ENTRY
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

binary=$1
entry=$2
work=$(mktemp -d)
pid=
cleanup() {
    if [ -n "$pid" ]; then kill -KILL "$pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

pics=$work/pictures
mkdir -p "$pics"
convert -size 120x90 xc:red "$pics/a-red.png"
convert -size 120x90 xc:lime "$pics/b-green.png"
convert -size 120x90 xc:magenta "$pics/c-magenta.png"
convert -size 120x90 xc:cyan "$pics/d with space.png"
convert -size 120x90 xc:yellow -quality 95 "$pics/e-photo.jpg"
# A name whose bytes are not UTF-8, as an old archive may hold.
odd=$pics/$'f-\xff\xfe.png'
convert -size 120x90 xc:blue "$odd"

# start ARGS...: the program in the background, its output in the log.
start() {
    "$binary" "$@" >"$work/out.log" 2>&1 &
    pid=$!
}

# finish HOW: ends the program with Esc in the browser or with SIGTERM; it must leave with 0.
finish() {
    if [ "$1" = Escape ]; then
        key "$(wait_window "Tavrin Thumb")" Escape
    else
        kill -TERM "$pid"
    fi
    ended "$pid" || { cat "$work/out.log" >&2; fail "the program did not end on $1"; }
    [ "$exit_status" -eq 0 ] || { cat "$work/out.log" >&2; fail "ended on $1 with status $exit_status"; }
    pid=
}

# viewer_then_browser COLOUR: the viewer opens on the picture of that colour
# ("R G B") with no "Done!" box, and Esc closes it back to the browser, whose load ends (its
# caption "Tavrin Thumb" again) with no box to dismiss.
viewer_then_browser() {
    local viewer
    viewer=$(wait_window "Tavrin Image Editor") \
        || { cat "$work/out.log" >&2; fail "the viewer did not open"; }
    # The picture sits at the top left of the viewport, inside its one-pixel border.
    shows "$viewer" 40 40 "$1" || fail "the viewer does not show the picture given"
    [ -z "$(visible_windows '^Done!$')" ] || fail "a Done! box with the viewer open"
    key "$viewer" Escape
    wait_gone "Tavrin Image Editor" || fail "Esc did not close the viewer"
    wait_window "Tavrin Thumb" >/dev/null || fail "the browser's load did not end"
    [ -z "$(visible_windows '^Done!$')" ] || fail "a Done! box after the viewer closed"
}

# A folder: listed as if chosen in the picker, and no viewer. A Wayland display that cannot be
# reached is no obstacle: the program falls back to X11.
WAYLAND_DISPLAY=tpv-no-such-display start "$pics"
box=$(wait_window "Done!") || { cat "$work/out.log" >&2; fail "a folder given: no Done!"; }
key "$box" Return
wait_gone "Done!" || fail "the Done! box did not close"
[ -z "$(visible_windows '^Tavrin Image Editor$')" ] || fail "a folder given opened the viewer"
finish Escape
echo "folder: listed under X11 with an unreachable Wayland display, ended on Esc"

# A picture by its path, relative to the current folder: the viewer opens on it.
(cd "$pics" && exec "$binary" c-magenta.png >"$work/out.log" 2>&1) &
pid=$!
viewer_then_browser "255 0 255"
finish Escape
echo "picture: viewed, ended on Esc"

# A picture as a file manager's URI, its space escaped; SIGTERM ends the program.
start "file://$pics/d%20with%20space.png"
viewer_then_browser "0 255 255"
finish SIGTERM
echo "URI: viewed, ended on SIGTERM"

# A picture whose name is not UTF-8 opens as itself.
start "$odd"
viewer_then_browser "0 0 255"
finish Escape
echo "name not UTF-8: viewed, ended on Esc"

# A missing path: the warning box over the browser; SIGTERM while it is open ends the program.
start "$work/missing.png"
wait_window "Error!" >/dev/null || { cat "$work/out.log" >&2; fail "no box for a missing path"; }
wait_window "Tavrin Thumb" >/dev/null || fail "no browser under the box"
finish SIGTERM
echo "missing path: reported, ended on SIGTERM with the box open"

if ! command -v xdg-open >/dev/null || ! command -v xdg-mime >/dev/null; then
    echo "SKIP: xdg-open and xdg-mime are missing (Debian: xdg-utils)" >&2
    exit 77
fi

# The desktop entry, installed for this user alone, made the default for JPEG; xdg-open then
# starts the program on the photo through the entry's Exec line.
export XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config
mkdir -p "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME" "$work/bin"
cp "$entry" "$XDG_DATA_HOME/applications/tavrin-pictor-view.desktop"
ln -s "$binary" "$work/bin/tavrin-pictor-view"
export PATH=$work/bin:$PATH
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION
echo "default for image/jpeg before: $(xdg-mime query default image/jpeg || true)"
xdg-mime default tavrin-pictor-view.desktop image/jpeg
[ "$(xdg-mime query default image/jpeg)" = tavrin-pictor-view.desktop ] \
    || fail "xdg-mime did not make the program the default for image/jpeg"
xdg-open "$pics/e-photo.jpg" >"$work/out.log" 2>&1 &
pid=$!
viewer_then_browser "255 255 0"
finish Escape
echo "xdg-open: viewed, ended on Esc"

# A photo in a folder of 300 photos of 12 megapixels: the viewer shows it while the folder's
# thumbnails load behind it (the caption names the folder until they are done).
large=$work/large
mkdir -p "$large"
convert -size 4000x3000 gradient:navy-black -quality 85 "$large/photo.jpg"
for i in $(seq -w 1 300); do cp "$large/photo.jpg" "$large/p$i.jpg"; done
rm "$large/photo.jpg"
convert -size 4000x3000 xc:yellow -quality 85 "$large/p150-yellow.jpg"
xdg-open "$large/p150-yellow.jpg" >"$work/out.log" 2>&1 &
pid=$!
viewer=$(wait_window "Tavrin Image Editor") || { cat "$work/out.log" >&2; fail "no viewer"; }
echo "large folder: viewer up, browser's caption then: $(xdotool getwindowname \
    "$(visible_windows '^Tavrin Thumb' | tail -n 1)")"
viewer_then_browser "255 255 0"
finish Escape
echo "xdg-open in a large folder: viewed, the browser complete after, ended on Esc"
# A screen the desktop's colour manager calibrated: its profile on the root window (as colord's
# session helper or xiccd publish it), here a wide-gamut one, Adobe RGB (1998). The viewer shows
# sRGB's pure green in that screen's colours, as Little CMS converts it (144 255 60); with the
# profile gone again, as it is.
screen_profile=/usr/share/color/icc/colord/AdobeRGB1998.icc
if [ -r "$screen_profile" ]; then
    # (xprop sets 64 values at most; a profile has thousands of bytes.)
    python3 - "$screen_profile" <<'PY' || fail "cannot set the screen's profile"
import ctypes, sys
xlib = ctypes.CDLL("libX11.so.6")
xlib.XOpenDisplay.restype = ctypes.c_void_p
xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
xlib.XDefaultRootWindow.restype = ctypes.c_ulong
xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
xlib.XInternAtom.restype = ctypes.c_ulong
xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
xlib.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong,
                                 ctypes.c_int, ctypes.c_int, ctypes.c_char_p, ctypes.c_int]
xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
data = open(sys.argv[1], "rb").read()
display = xlib.XOpenDisplay(None)
if not display:
    sys.exit(1)
xlib.XChangeProperty(display, xlib.XDefaultRootWindow(display),
                     xlib.XInternAtom(display, b"_ICC_PROFILE", 0), 6, 8, 0, data, len(data))
xlib.XCloseDisplay(display)
PY
    start "$pics/b-green.png"
    viewer_then_browser "144 255 60"
    finish Escape
    xprop -root -remove _ICC_PROFILE
    start "$pics/b-green.png"
    viewer_then_browser "0 255 0"
    finish Escape
    echo "a calibrated screen: the viewer shows its colours"
else
    echo "a calibrated screen: skipped ($screen_profile missing; Debian: colord-data)"
fi
echo "open session: passed"
