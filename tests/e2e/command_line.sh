#!/usr/bin/env bash
# The command line where there is no display at all: --help and --version print and exit 0,
# an unknown option or a second PATH is refused in one line on standard error with status 2,
# and a PATH with no display to show it on says so in one line with status 1.
#   command_line.sh BINARY VERSION
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

binary=$1
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# run ARGS...: the program with no display, its status in status, its output in out and err.
run() {
    status=0
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$binary" "$@" \
        >"$work/out" 2>"$work/err" </dev/null || status=$?
    out=$(cat "$work/out")
    err=$(cat "$work/err")
}

for option in --help -h; do
    run "$option"
    [ "$status" -eq 0 ] || fail "$option exits with $status"
    [ -z "$err" ] || fail "$option writes to standard error: $err"
    grep -q '^Usage: .*tavrin-pictor-view \[options\] \[PATH\]$' <<<"$out" \
        || fail "$option shows no usage line: $out"
    for text in --help --version PATH 'file:// URI'; do
        grep -qF -- "$text" <<<"$out" || fail "$option does not mention $text"
    done
    # Qt's own options are accepted but are not this program's to explain.
    ! grep -q -- '-platform' <<<"$out" || fail "$option lists Qt's options"
done

for option in --version -v; do
    run "$option"
    [ "$status" -eq 0 ] || fail "$option exits with $status"
    [ "$out" = "Tavrin Pictor View $version" ] || fail "$option prints '$out'"
    [ -z "$err" ] || fail "$option writes to standard error: $err"
done

# refused WHY ARGS...: status 2, nothing on standard output, one line naming WHY.
refused() {
    local why=$1
    shift
    run "$@"
    [ "$status" -eq 2 ] || fail "'$*' exits with $status, not 2"
    [ -z "$out" ] || fail "'$*' writes to standard output: $out"
    [ "$(wc -l <"$work/err")" -eq 1 ] || fail "'$*' does not say why in one line: $err"
    grep -q "^tavrin-pictor-view: .*$why" <<<"$err" || fail "'$*' says: $err"
}
refused "Unknown option 'bogus'" --bogus
refused "Unknown option 'x'" -x /tmp
refused "Unknown options: bogus, other" --bogus --other
refused "not 2" /tmp /usr
refused "Missing value after '-platform'" -platform

# A PATH, even one that exists, still needs a display.
run "$work"
[ "$status" -eq 1 ] || fail "a PATH with no display exits with $status, not 1"
[ "$(wc -l <"$work/err")" -eq 1 ] || fail "no display is not said in one line: $err"
grep -q 'no display' <<<"$err" || fail "no display is not said: $err"

# After --, a name that starts with a dash is a PATH, not an option.
run -- --not-an-option
[ "$status" -eq 1 ] || fail "'-- --not-an-option' exits with $status (it is a PATH, not 2)"
echo "command line: passed"
