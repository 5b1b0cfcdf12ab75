#!/usr/bin/env bash
# Runs a command in a fresh virtual X screen (1024x768, or TPV_XVFB_SCREEN such as 1280x1024x24)
# with a light window manager, the way a person's desktop would run the program, and with Qt's
# own dialogs.
set -euo pipefail
if [ "${TPV_IN_XVFB:-}" != 1 ]; then
    export TPV_IN_XVFB=1
    screen=${TPV_XVFB_SCREEN:-1024x768x24}
    # TPV_XVFB_SERVERNUM pins the display, for builds that run their X sessions side by side.
    if [ -n "${TPV_XVFB_SERVERNUM:-}" ]; then
        # The session before on this display may still be shutting its server down.
        for _ in $(seq 1 100); do
            [ -e "/tmp/.X${TPV_XVFB_SERVERNUM}-lock" ] || break
            sleep 0.1
        done
        exec xvfb-run -n "$TPV_XVFB_SERVERNUM" -s "-screen 0 $screen" "$0" "$@"
    fi
    exec xvfb-run -a -s "-screen 0 $screen" "$0" "$@"
fi
unset XDG_CURRENT_DESKTOP QT_QPA_PLATFORM
export QT_SCALE_FACTOR=${QT_SCALE_FACTOR:-1}
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
trap 'kill "$wm" 2>/dev/null || true' EXIT
for i in $(seq 1 50); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window && break
    sleep 0.1
done
# Openbox announces itself before it manages new windows; a window mapped in between stays
# unmapped for good, or stays unmanaged and can never be activated. The work area is published
# once its start-up is through (later still on a loaded machine); then give it a moment more.
for i in $(seq 1 100); do
    xprop -root _NET_WORKAREA 2>/dev/null | grep -q '= ' && break
    sleep 0.1
done
sleep 1.5
"$@"
