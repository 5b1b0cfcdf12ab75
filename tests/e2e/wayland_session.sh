#!/usr/bin/env bash
# The program on a Wayland desktop with no X display at all: a headless weston as the
# compositor, the program started with a folder on its command line. It must come up as a
# Wayland client, list the folder (its caption naming the folder, then the "Done!" box), and end
# with status 0 on SIGTERM, which is how a session that ends stops its programs. With no input
# device to press keys with, the compositor's protocol log (WAYLAND_DEBUG) is what the test
# reads: the window titles the program sets are in it.
#   wayland_session.sh BINARY
# Exits 77 when weston or Qt's Wayland platform plugin is not installed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

binary=$1
command -v weston >/dev/null || {
    echo "SKIP: weston is missing (Debian: weston)" >&2
    exit 77
}
plugins=$(qtpaths6 --plugin-dir 2>/dev/null || echo /usr/lib/x86_64-linux-gnu/qt6/plugins)
ls "$plugins"/platforms/libqwayland-generic.so >/dev/null 2>&1 || {
    echo "SKIP: Qt's Wayland platform plugin is missing (Debian: qt6-wayland)" >&2
    exit 77
}

work=$(mktemp -d)
weston_pid=
pid=
cleanup() {
    if [ -n "$pid" ]; then kill -KILL "$pid" 2>/dev/null || true; fi
    if [ -n "$weston_pid" ]; then kill "$weston_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

# Wayland sockets live in the runtime folder, which must be private (also when running as root).
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 0700 "$XDG_RUNTIME_DIR"
socket=tpv-wayland-$$
weston --backend=headless-backend.so --socket="$socket" --idle-time=0 --width=1024 \
    --height=768 >"$work/weston.log" 2>&1 &
weston_pid=$!
for _ in $(seq 1 100); do
    [ -S "$XDG_RUNTIME_DIR/$socket" ] && break
    kill -0 "$weston_pid" 2>/dev/null || break
    sleep 0.1
done
[ -S "$XDG_RUNTIME_DIR/$socket" ] || { cat "$work/weston.log" >&2; fail "weston did not start"; }

pics=$work/pictures
mkdir -p "$pics"
for c in red green blue yellow; do
    convert -size 120x90 "xc:$c" "$pics/$c.png"
done

# No X display and no platform named: the program's own choice must be Wayland.
log=$work/client.log
env -u DISPLAY -u QT_QPA_PLATFORM WAYLAND_DISPLAY="$socket" WAYLAND_DEBUG=client \
    "$binary" "$pics" >"$log" 2>&1 &
pid=$!

# seen TEXT [SECONDS]: waits until the program's protocol log holds TEXT.
seen() {
    local end=$(( $(date +%s) + ${2:-60} ))
    while [ "$(date +%s)" -lt "$end" ]; do
        grep -qF -- "$1" "$log" && return 0
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.2
    done
    tail -n 30 "$log" >&2
    return 1
}
seen 'xdg_toplevel' 30 || fail "the program made no Wayland window"
seen "set_title(\"Tavrin Thumb - Browsing $pics/\")" || fail "the folder given was not listed"
seen 'set_title("Done!")' || fail "the load did not end with Done!"

kill -TERM "$pid"
ended "$pid" || fail "the program did not end on SIGTERM"
pid=
[ "$exit_status" -eq 0 ] || { tail -n 30 "$log" >&2; fail "the program ended with status $exit_status"; }
echo "wayland session: passed (a Wayland client, the folder listed, Done!, status 0 on SIGTERM)"
