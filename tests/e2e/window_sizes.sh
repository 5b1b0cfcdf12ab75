#!/usr/bin/env bash
# Both windows open at their minimum size measured on the window manager's frame (the screen's
# size / 1.8, rounded), with the frame centred: the browser on the screen, the viewer on the
# browser; the About box's frame is centred on the screen. Each appears once, at that size and
# place, never shown first elsewhere and then corrected; and a window touched afterwards keeps
# its size. Runs inside an X session (see run_in_xvfb.sh), on whatever screen size it was given.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
with_a11y "$@"

binary=$1
work=$(mktemp -d)
trap 'kill "$pid" "${watch:-}" 2>/dev/null || true; rm -rf "$work"' EXIT
pics=$work/pictures
mkdir -p "$pics"
convert -size 60x40 xc:orange "$pics/a.png"

# On failure the program's own output goes with the message.
fail() {
    echo "FAIL: $*" >&2
    sed 's/^/  program: /' "$work/out.log" >&2 || true
    exit 1
}

read -r screen_w screen_h < <(xdotool getdisplaygeometry)
min_w=$(python3 -c "print(round($screen_w / 1.8))")
min_h=$(python3 -c "print(round($screen_h / 1.8))")

# frame WINDOW: prints the outer frame's left, top, width and height, from the window's own
# place and the window manager's frame extents.
frame() {
    local id=$1 x y w h l r t b
    eval "$(xwininfo -id "$id" | awk -F: '
        /Absolute upper-left X/ {print "x=" $2+0}
        /Absolute upper-left Y/ {print "y=" $2+0}
        /^ *Width/ {print "w=" $2+0}
        /^ *Height/ {print "h=" $2+0}')"
    read -r l r t b < <(xprop -id "$id" _NET_FRAME_EXTENTS | sed -e 's/.*= //' -e 's/,/ /g')
    [ -n "$b" ] || { echo "no frame extents on $id" >&2; return 1; }
    echo "$((x - l)) $((y - t)) $((w + l + r)) $((h + t + b))"
}

# settled WINDOW WIDTH HEIGHT: waits until the frame has that size, then prints the frame; at
# the deadline prints the frame it has.
settled() {
    local id=$1 want_w=$2 want_h=$3 f fx fy fw fh end=$(( SECONDS + wait_deadline ))
    while [ "$SECONDS" -lt "$end" ]; do
        f=$(frame "$id") || true
        read -r fx fy fw fh <<<"$f"
        if [ "${fw:-}" = "$want_w" ] && [ "${fh:-}" = "$want_h" ]; then
            sleep 0.3 # and stays so
            f=$(frame "$id")
            break
        fi
        sleep 0.1
    done
    echo "$f"
}

# centred FRAME CX CY: the frame's centre lies within a pixel of (CX, CY).
centred() {
    local fx fy fw fh
    read -r fx fy fw fh <<<"$1"
    python3 -c "import sys; sys.exit(0 if abs($fx + $fw / 2 - $2) <= 1 and abs($fy + $fh / 2 - $3) <= 1 else 1)"
}

# The window manager's frames as the X server reports them, from before the program starts:
# every window made, mapped, moved or resized on the screen. The watch is listening once it
# reports a property set on the screen for the purpose.
stdbuf -oL xev -root -event substructure -event property >"$work/frames.log" 2>&1 &
watch=$!
watch_ready() {
    xprop -root -f _TPV_WATCH 8s -set _TPV_WATCH ready
    grep -q '^PropertyNotify' "$work/frames.log"
}
wait_for "the frame watch to report a property set" watch_ready || fail "the frame watch did not start"

# outer_window WINDOW: the window manager's frame window that holds WINDOW (its ancestor just
# below the root).
outer_window() {
    local id=$1 parent root
    root=$(xwininfo -root | awk '/Window id:/ {print $4}')
    for _ in $(seq 1 10); do
        parent=$(xwininfo -tree -id "$id" | awk '/Parent window id:/ {print $4}')
        [ -n "$parent" ] || return 1
        if [ $((parent)) -eq $((root)) ]; then
            echo "$id"
            return 0
        fi
        id=$parent
    done
    return 1
}

# shown_once WINDOW FRAME: the frame around WINDOW was mapped at FRAME ("left top width height")
# and has kept that place and size ever since (the frames log so far).
shown_once() {
    local outer
    outer=$(outer_window "$1") || { echo "no frame window around $1" >&2; return 1; }
    python3 - "$work/frames.log" "$outer" "$2" <<'EOF'
import re, sys
log, outer, want = sys.argv[1], int(sys.argv[2], 0), tuple(int(v) for v in sys.argv[3].split())
placed, mapped, after = None, None, []
for event in re.split(r'\n(?=\S)', open(log, errors='replace').read()):
    if event.startswith('ConfigureNotify'):
        m = re.search(r', window (0x[0-9a-f]+), \((-?\d+),(-?\d+)\), width (\d+), height (\d+)',
                      event)
        if m and int(m.group(1), 16) == outer:
            geometry = tuple(int(v) for v in m.groups()[1:])
            if mapped is None:
                placed = geometry
            elif geometry != mapped:
                after.append(geometry)
    elif event.startswith('MapNotify') and mapped is None:
        m = re.search(r'event 0x[0-9a-f]+, window (0x[0-9a-f]+)', event)
        if m and int(m.group(1), 16) == outer:
            mapped = placed
if mapped is None:
    sys.exit('the frame %#x was never mapped at a known place' % outer)
if mapped != want or after:
    sys.exit('the frame %#x appeared at %s and then went to %s, not once at %s'
             % (outer, mapped, after, want))
EOF
}

"$binary" >"$work/out.log" 2>&1 &
pid=$!

browser=$(wait_window "Tavrin Thumb") || fail "the browser window did not appear"
f=$(settled "$browser" "$min_w" "$min_h")
read -r bx by bw bh <<<"$f"
[ "$bw $bh" = "$min_w $min_h" ] \
    || fail "browser frame is ${bw}x${bh} on ${screen_w}x${screen_h}, not ${min_w}x${min_h}"
centred "$f" "$((screen_w / 2))" "$((screen_h / 2))" \
    || fail "browser frame $f is not centred on the ${screen_w}x${screen_h} screen"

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
focus "$browser"
# The click and the keys after it reach the program in the order they were sent.
xdotool mousemove --sync --window "$browser" 50 110 click 1
key "$browser" ctrl+e
viewer=$(wait_window "Tavrin Image Editor") || fail "Edit did not open the viewer"
f=$(settled "$viewer" "$min_w" "$min_h")
read -r _ _ vw vh <<<"$f"
[ "$vw $vh" = "$min_w $min_h" ] \
    || fail "viewer frame is ${vw}x${vh} on ${screen_w}x${screen_h}, not ${min_w}x${min_h}"
centred "$f" "$(python3 -c "print($bx + $bw / 2)")" "$(python3 -c "print($by + $bh / 2)")" \
    || fail "viewer frame $f is not centred on the browser's frame $bx $by $bw $bh"
shown_once "$viewer" "$f" || fail "the viewer did not appear once at its frame $f"
focus "$viewer"
# --sync: once the window manager has moved it (a size it changed with it is set by then).
xdotool windowmove --sync "$viewer" 10 10
read -r _ _ tw th < <(frame "$viewer")
[ "$tw $th" = "$vw $vh" ] || fail "the viewer changed from ${vw}x${vh} to ${tw}x${th} when touched"

key "$viewer" Escape
wait_gone "Tavrin Image Editor" || fail "Esc did not close the viewer"
shown_once "$browser" "$bx $by $bw $bh" \
    || fail "the browser did not appear once at its frame $bx $by $bw $bh"

# The About box, from the browser's menu bar: its frame centred on the screen, shown once there.
key "$browser" alt+a
about=$(wait_window "About Tavrin Pictor View") || fail "Alt+A did not open the About box"
about_centred() {
    local f
    f=$(frame "$about" 2>/dev/null) && centred "$f" "$((screen_w / 2))" "$((screen_h / 2))"
}
wait_for "the About box's frame centred on the screen" about_centred || true
f=$(frame "$about") || fail "the About box has no frame"
centred "$f" "$((screen_w / 2))" "$((screen_h / 2))" \
    || fail "About box frame $f is not centred on the ${screen_w}x${screen_h} screen"
shown_once "$about" "$f" || fail "the About box did not appear once at its frame $f"
key "$about" Escape
wait_gone "About Tavrin Pictor View" || fail "Esc did not close the About box"

# Touched: activated, clicked and moved, the browser keeps its size too.
focus "$browser"
xdotool mousemove --window "$browser" 200 5 click 1
xdotool windowmove --sync "$browser" 20 30
read -r _ _ tw th < <(frame "$browser")
[ "$tw $th" = "$bw $bh" ] || fail "the browser changed from ${bw}x${bh} to ${tw}x${th} when touched"
key "$browser" Escape
ended "$pid" || fail "the program did not end on Esc"
echo "window sizes on ${screen_w}x${screen_h}: passed (${min_w}x${min_h})"
