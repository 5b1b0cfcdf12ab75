#!/usr/bin/env bash
# Runs a command in a fresh virtual X screen (1024x768, or TPV_XVFB_SCREEN such as 1280x1024x24)
# with a light window manager, the way a person's desktop would run the program, and with Qt's
# own dialogs.
set -euo pipefail
# Waits end on their event, or at a deadline only a hang reaches (as in lib.sh).
deadline=${TPV_E2E_DEADLINE:-90}
if [ "${TPV_IN_XVFB:-}" != 1 ]; then
    export TPV_IN_XVFB=1
    screen=${TPV_XVFB_SCREEN:-1024x768x24}
    # TPV_XVFB_SERVERNUM pins the display, for builds that run their X sessions side by side.
    if [ -n "${TPV_XVFB_SERVERNUM:-}" ]; then
        # The session before on this display may still be shutting its server down.
        end=$(( SECONDS + deadline ))
        while [ -e "/tmp/.X${TPV_XVFB_SERVERNUM}-lock" ] && [ "$SECONDS" -lt "$end" ]; do
            sleep 0.1
        done
        exec xvfb-run -n "$TPV_XVFB_SERVERNUM" -s "-screen 0 $screen" "$0" "$@"
    fi
    # xvfb-run -a takes the first display without a lock file from its start, which two runs
    # starting together (other builds on the same machine) can both take; a random start makes
    # that unlikely.
    exec xvfb-run -a -n $(( 100 + RANDOM % 800 )) -s "-screen 0 $screen" "$0" "$@"
fi
unset XDG_CURRENT_DESKTOP QT_QPA_PLATFORM
export QT_SCALE_FACTOR=${QT_SCALE_FACTOR:-1}
# On a loaded machine openbox now and then ends during its own start-up; it is then started
# again (keep_wm), as many times as the deadline allows.
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
trap 'kill "$wm" 2>/dev/null || true' EXIT
keep_wm() {
    if ! kill -0 "$wm" 2>/dev/null; then
        openbox --sm-disable >/dev/null 2>&1 &
        wm=$!
    fi
}
wm_ready() {
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window
}
end=$(( SECONDS + deadline ))
until wm_ready; do
    keep_wm
    [ "$SECONDS" -lt "$end" ] || { echo "timed out waiting for openbox to start" >&2; exit 1; }
    sleep 0.1
done
# Openbox announces itself before it manages new windows; a window mapped in between stays
# unmapped for good, or stays unmanaged and can never be activated. It publishes the work area
# once its start-up is through; then a probe window is mapped
# and waited for until openbox gives it a frame: from then on it manages windows. A probe that
# came too early is replaced by a new one, after a wait that doubles each time.
framed_probe() {
    local w
    for w in $(xdotool search --name '^tpv-wm-probe$' 2>/dev/null); do
        xprop -id "$w" _NET_FRAME_EXTENTS 2>/dev/null | grep -q '= ' && return 0
    done
    return 1
}
end=$(( SECONDS + deadline ))
until xprop -root _NET_WORKAREA 2>/dev/null | grep -q '= '; do
    keep_wm
    if [ "$SECONDS" -ge "$end" ]; then
        echo "timed out waiting for openbox's work area (display $DISPLAY; openbox" \
            "$(kill -0 "$wm" 2>/dev/null && echo running || echo gone))" >&2
        exit 1
    fi
    sleep 0.1
done
probe=
patience=2
end=$(( SECONDS + deadline ))
until framed_probe; do
    keep_wm
    if [ "$SECONDS" -ge "$end" ]; then
        echo "timed out waiting for openbox to frame a window (display $DISPLAY; openbox" \
            "$(kill -0 "$wm" 2>/dev/null && echo running || echo gone); probe" \
            "$(kill -0 "$probe" 2>/dev/null && echo running || echo gone); probe windows:" \
            "$(xdotool search --name '^tpv-wm-probe$' 2>/dev/null | tr '\n' ' '))" >&2
        exit 1
    fi
    if [ -z "$probe" ] || [ $(( SECONDS - started )) -ge "$patience" ]; then
        if [ -n "$probe" ]; then
            kill "$probe" 2>/dev/null || true
            patience=$(( patience * 2 ))
        fi
        xmessage -title tpv-wm-probe -name tpv-wm-probe probe >/dev/null 2>&1 &
        probe=$!
        started=$SECONDS
    fi
    sleep 0.1
done
kill "$probe" 2>/dev/null || true
wait "$probe" 2>/dev/null || true
# A desktop session has a session bus. Without one, every Qt program that asks for it (the
# accessibility bridge does at start-up) has D-Bus launch one through the X server, and that
# launch, a process of its own on a loaded machine, can keep the program from starting at all.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && command -v dbus-run-session >/dev/null; then
    exec dbus-run-session -- "$@"
fi
"$@"
