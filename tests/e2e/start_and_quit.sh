#!/usr/bin/env bash
# Starts a tavrin-pictor-view binary in the running X session, waits for its browser window,
# ends it with Esc and checks that it leaves with status 0: the program as installed really
# runs with the libraries and plugins of the machine.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
binary=$1
log=$(mktemp)
"$binary" >"$log" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; rm -f "$log"' EXIT
browser=$(wait_window "Tavrin Thumb") || { cat "$log" >&2; fail "no browser window"; }
key "$browser" Escape
ended "$pid" || fail "the program did not end on Esc"
[ "$exit_status" -eq 0 ] || { cat "$log" >&2; fail "the program ended with status $exit_status"; }
echo "started and ended: $binary"
