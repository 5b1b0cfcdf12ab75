# Shared helpers for the end-to-end scripts: bounded waits on windows of the running program.
# Used inside an X session (xvfb-run) with a window manager.

# visible_windows NAME: ids of the mapped windows whose title matches the pattern NAME.
# (xdotool's own --onlyvisible misses windows that a window manager has reparented.)
visible_windows() {
    local w
    for w in $(xdotool search --name "$1" 2>/dev/null); do
        xwininfo -id "$w" 2>/dev/null | grep -q 'Map State: IsViewable' && echo "$w"
    done
    return 0
}

# wait_window NAME [SECONDS]: prints the id of a visible window whose title is exactly NAME.
wait_window() {
    local name=$1 limit=${2:-20} end id
    end=$(( $(date +%s) + limit ))
    while [ "$(date +%s)" -lt "$end" ]; do
        id=$(visible_windows "^${name}\$" | tail -n 1)
        if [ -n "$id" ]; then
            echo "$id"
            return 0
        fi
        sleep 0.2
    done
    echo "timed out waiting for window '$name'" >&2
    visible_windows '.' | while read -r w; do
        echo "  visible: $(xdotool getwindowname "$w" 2>/dev/null)" >&2
    done
    return 1
}

# wait_gone NAME [SECONDS]: waits until no visible window has the title NAME.
wait_gone() {
    local name=$1 limit=${2:-20} end
    end=$(( $(date +%s) + limit ))
    while [ "$(date +%s)" -lt "$end" ]; do
        [ -n "$(visible_windows "^${name}\$")" ] || return 0
        sleep 0.2
    done
    echo "timed out waiting for window '$name' to close" >&2
    return 1
}

# focus WINDOW: activates the window and waits until it has the focus.
focus() {
    local id=$1 i
    for i in $(seq 1 50); do
        xdotool windowactivate "$id" >/dev/null 2>&1 || true
        [ "$(xdotool getactivewindow 2>/dev/null)" = "$id" ] && return 0
        sleep 0.1
    done
    echo "could not focus window $id" >&2
    return 1
}

# key WINDOW KEYS...: sends keys to the focused window.
key() {
    local id=$1
    shift
    focus "$id"
    xdotool key --clearmodifiers "$@"
}

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# ended PID [SECONDS]: waits until the process PID (a child of this shell) has ended and sets
# exit_status to its exit status; fails when it is still running after SECONDS.
ended() {
    local pid=$1 limit=${2:-10} end
    end=$(( $(date +%s) + limit ))
    while kill -0 "$pid" 2>/dev/null; do
        [ "$(date +%s)" -lt "$end" ] || { echo "process $pid did not end" >&2; return 1; }
        sleep 0.1
    done
    exit_status=0
    wait "$pid" || exit_status=$?
}

# pixel WINDOW X Y: the colour of one pixel of a window's content, as "R G B" (0 to 255).
pixel() {
    local shot
    shot=$(mktemp --suffix=.png)
    import -window "$1" "$shot"
    convert "$shot" -format \
        "%[fx:round(255*p{$2,$3}.r)] %[fx:round(255*p{$2,$3}.g)] %[fx:round(255*p{$2,$3}.b)]" info:
    rm -f "$shot"
}

# near "R G B" "R G B": the two colours differ by at most 16 in each channel (JPEG's loss).
near() {
    local a b i
    read -r -a a <<<"$1"
    read -r -a b <<<"$2"
    for i in 0 1 2; do
        [ $(( a[i] > b[i] ? a[i] - b[i] : b[i] - a[i] )) -le 16 ] || return 1
    done
}

# shows WINDOW X Y "R G B" [SECONDS]: waits until the window's pixel at X, Y is near the colour
# (it may not have painted yet); fails naming the colour it shows instead.
shows() {
    local end=$(( $(date +%s) + ${5:-10} )) colour
    while :; do
        colour=$(pixel "$1" "$2" "$3")
        near "$colour" "$4" && return 0
        [ "$(date +%s)" -lt "$end" ] || break
        sleep 0.2
    done
    echo "window $1 shows $colour at $2,$3, not $4" >&2
    return 1
}
