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

# Every wait below waits for the event it needs (a window mapped, the focus in, a process
# ended, a colour painted) and gives up only at a deadline that a real hang alone reaches, so a
# busy machine slows a session down but never fails it: TPV_E2E_DEADLINE seconds (90 unless
# set) for each wait, counted on bash's own clock. A wait that gives up says what it waited for.
wait_deadline=${TPV_E2E_DEADLINE:-90}

# wait_for WHAT COMMAND...: runs the command until it succeeds; fails naming WHAT at the
# deadline.
wait_for() {
    local what=$1 end=$(( SECONDS + wait_deadline ))
    shift
    until "$@"; do
        if [ "$SECONDS" -ge "$end" ]; then
            echo "timed out after ${wait_deadline} s waiting for $what" >&2
            return 1
        fi
        sleep 0.1
    done
}

# wait_window NAME: prints the id of a visible window whose title is exactly NAME.
wait_window() {
    local name=$1 end=$(( SECONDS + wait_deadline )) id
    while :; do
        id=$(visible_windows "^${name}\$" | tail -n 1)
        if [ -n "$id" ]; then
            echo "$id"
            return 0
        fi
        [ "$SECONDS" -lt "$end" ] || break
        sleep 0.1
    done
    echo "timed out after ${wait_deadline} s waiting for the window '$name' to be mapped" >&2
    visible_windows '.' | while read -r w; do
        echo "  visible: $(xdotool getwindowname "$w" 2>/dev/null)" >&2
    done
    return 1
}

# wait_gone NAME: waits until no visible window has the title NAME.
wait_gone() {
    local name=$1
    no_window() { [ -z "$(visible_windows "^${1}\$")" ]; }
    wait_for "the window '$name' to close" no_window "$name"
}

# focus WINDOW: activates the window and waits until it has the focus (asking again now and
# then: a window manager busy mapping another window may drop a request).
focus() {
    local id=$1 end=$(( SECONDS + wait_deadline )) tries=0
    while :; do
        if [ $(( tries % 10 )) -eq 0 ]; then
            xdotool windowactivate "$id" >/dev/null 2>&1 || true
        fi
        tries=$(( tries + 1 ))
        [ "$(xdotool getactivewindow 2>/dev/null)" = "$id" ] && return 0
        if [ "$SECONDS" -ge "$end" ]; then
            echo "timed out after ${wait_deadline} s waiting for the focus on window $id" \
                "('$(xdotool getwindowname "$id" 2>/dev/null)'); active:" \
                "'$(xdotool getactivewindow getwindowname 2>/dev/null)'" >&2
            return 1
        fi
        sleep 0.1
    done
}

# key WINDOW KEYS...: sends keys to the focused window.
key() {
    local id=$1
    shift
    focus "$id"
    xdotool key --clearmodifiers "$@"
}

# with_a11y ARGS...: called at the top of a session with the session's own arguments. Where
# AT-SPI is installed, runs the session again inside a private D-Bus session and starts the
# accessibility bus there, so that the program can be read as a screen reader reads it (a11y=1);
# elsewhere a11y stays 0.
a11y=0
a11y_python=python3
with_a11y() {
    [ -x /usr/bin/python3 ] && a11y_python=/usr/bin/python3
    local l launcher=
    for l in /usr/libexec/at-spi-bus-launcher /usr/lib/at-spi2-core/at-spi-bus-launcher; do
        if [ -x "$l" ]; then launcher=$l; break; fi
    done
    if [ -z "$launcher" ] || ! command -v dbus-run-session >/dev/null \
        || ! "$a11y_python" -c 'import pyatspi' 2>/dev/null; then
        return 0
    fi
    if [ "${TPV_A11Y_BUS:-}" != 1 ]; then
        export TPV_A11Y_BUS=1
        exec dbus-run-session -- "$0" "$@"
    fi
    a11y=1
    # It ends with the session's bus.
    "$launcher" --launch-immediately >/dev/null 2>&1 &
    export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1
}

# picker_holds TEXT: the folder picker's name field holds TEXT, as AT-SPI reads it (taken as
# true where it cannot be read). A short wait: a text that has not arrived by then is typed
# again by enter_text. (Keys typed before the program has made the picker its active window
# reach the field, but the picker's own selection of what they name then writes over it.)
picker_holds() {
    [ "$a11y" = 1 ] || return 0
    "$a11y_python" "$(dirname "${BASH_SOURCE[0]}")/a11y_tree.py" --timeout 15 text \
        "Select For Destination Directory To Save (copy to):" "$1" 2>/dev/null
}

# enter_text WINDOW TEXT [CHECK...]: types TEXT into the field of WINDOW that has the focus,
# in place of what it held. CHECK, when given, is a command that succeeds once the field holds
# TEXT (read as a screen reader reads it): the text is typed again until it arrived whole with
# the window keeping the focus, since keys sent while the window manager hands the focus to a
# window mapped a moment before go to that window. Fails naming the text at the deadline.
enter_text() {
    local id=$1 text=$2 end=$(( SECONDS + wait_deadline ))
    shift 2
    while :; do
        focus "$id" || return 1
        xdotool key --clearmodifiers ctrl+a
        xdotool type --delay 5 "$text"
        if [ "$(xdotool getactivewindow 2>/dev/null)" = "$id" ] && { [ $# -eq 0 ] || "$@"; }; then
            return 0
        fi
        if [ "$SECONDS" -ge "$end" ]; then
            echo "timed out after ${wait_deadline} s waiting for '$text' to arrive whole in" \
                "window $id ('$(xdotool getwindowname "$id" 2>/dev/null)')" >&2
            return 1
        fi
    done
}

# fail MESSAGE: ends the session as failed, with what the screen showed at that moment: the
# windows mapped, the active one and the one with the input focus, and (when TPV_E2E_ARTEFACTS
# names a folder) a picture of the whole screen there.
fail() {
    echo "FAIL: $*" >&2
    # The sessions keep the program's output in $work/out.log.
    if [ -n "${work:-}" ] && [ -s "$work/out.log" ]; then
        tail -n 40 "$work/out.log" | sed 's/^/  program: /' >&2
    fi
    if [ -n "${DISPLAY:-}" ]; then
        local w
        echo "  active window: '$(xdotool getactivewindow getwindowname 2>/dev/null)';" \
            "input focus: '$(xdotool getwindowfocus getwindowname 2>/dev/null)'" >&2
        visible_windows '.' | while read -r w; do
            echo "  visible: $w '$(xdotool getwindowname "$w" 2>/dev/null)'" >&2
        done
        if [ -n "${TPV_E2E_ARTEFACTS:-}" ] && mkdir -p "$TPV_E2E_ARTEFACTS"; then
            local shot
            shot=$TPV_E2E_ARTEFACTS/$(basename "$0" .sh)-$(date +%H%M%S)-$$.png
            import -window root "$shot" 2>/dev/null && echo "  screen: $shot" >&2
        fi
    fi
    exit 1
}

# ended PID: waits until the process PID (a child of this shell) has ended and sets
# exit_status to its exit status; fails when it is still running at the deadline.
ended() {
    local pid=$1
    gone() { ! kill -0 "$1" 2>/dev/null; }
    wait_for "the process $pid to end" gone "$pid" || return 1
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

# shows WINDOW X Y "R G B": waits until the window's pixel at X, Y is near the colour (it may
# not have painted yet); fails naming the colour it shows instead.
shows() {
    local end=$(( SECONDS + wait_deadline )) colour
    while :; do
        colour=$(pixel "$1" "$2" "$3")
        near "$colour" "$4" && return 0
        [ "$SECONDS" -lt "$end" ] || break
        sleep 0.2
    done
    echo "timed out after ${wait_deadline} s waiting for window $1 to show $4 at $2,$3;" \
        "it shows $colour" >&2
    return 1
}
