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
