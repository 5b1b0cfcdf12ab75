#!/usr/bin/env bash
# Builds the Debian package of a built tree with CPack into a scratch folder and checks it the
# way dpkg and apt would see it: its control fields, a Depends that covers every library the
# binary links, clean contents (all under /usr, owned by root, no links, a stripped binary), and,
# unpacked with dpkg -x, the same installed files install_check.sh demands.
#   deb_check.sh BUILD_DIR
# Exits 0 when all holds, 1 on the first failed check, 77 when a needed tool is missing.
# Runs as any user; it never installs the package. CPACK names the cpack to use (default: cpack
# on PATH).
set -euo pipefail

build=${1:?usage: deb_check.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
app=tavrin-pictor-view

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

cpack=${CPACK:-cpack}
for tool in "$cpack" dpkg-deb dpkg-shlibdeps readelf ldd; do
    command -v "$tool" >/dev/null || {
        echo "SKIP: $tool is missing (Debian: cmake, dpkg-dev, binutils, libc-bin)" >&2
        exit 77
    }
done

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"
arch=$(dpkg --print-architecture)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 || {
    cat "$work/cpack.log" >&2
    fail "cpack -G DEB failed"
}
deb=$work/out/${app}_${version}_${arch}.deb
[ -f "$deb" ] || fail "no ${app}_${version}_${arch}.deb; cpack made: $(ls "$work/out")"

# Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = "$app" ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)'"
[ "$(field Section)" = graphics ] || fail "Section is '$(field Section)'"
[ "$(field Maintainer)" = "Tavrin maintainers <maintainers@example.com>" ] ||
    fail "Maintainer is '$(field Maintainer)'"
[ -n "$(field Description)" ] || fail "no Description"
depends=$(field Depends)
echo "Depends: $depends"
# Package names of Depends, without versions or architecture qualifiers.
depend_names=$(printf '%s\n' "$depends" | tr ',|' '\n' | sed 's/(.*//; s/:.*//; s/[[:space:]]//g' |
    sed '/^$/d' | sort -u)
has_depend() { printf '%s\n' "$depend_names" | grep -qxF "$1"; }
# Text in WMF pictures needs the URW fonts, which no linked library pulls in.
has_depend fonts-urw-base35 || fail "Depends lacks fonts-urw-base35"
# Nor the Wayland platform plugin, which the program needs to run natively on a Wayland desktop.
has_depend qt6-wayland || fail "Depends lacks qt6-wayland"

# Contents: everything under /usr, owned by root, no links (a link would point into the build
# machine), directories 0755, files 0644 but the program 0755.
dpkg-deb -c "$deb" >"$work/contents"
while read -r mode owner _size _date _time path rest; do
    case $path in
    ./ | ./usr/*) ;;
    *) fail "packed outside /usr: $path" ;;
    esac
    [ "$owner" = root/root ] || fail "$path is owned by $owner"
    [ -z "$rest" ] || fail "$path is a link ($rest)"
    case $mode:$path in
    d*:*) want=drwxr-xr-x ;;
    *:./usr/bin/*) want=-rwxr-xr-x ;;
    *) want=-rw-r--r-- ;;
    esac
    [ "$mode" = "$want" ] || fail "$path has mode $mode, not $want"
done <"$work/contents"

dpkg-deb -x "$deb" "$work/unpacked"
binary=$work/unpacked/usr/bin/$app
[ -f "$binary" ] || fail "the package holds no /usr/bin/$app"
if readelf -S "$binary" | grep -q '\.debug_'; then
    fail "/usr/bin/$app still carries debugging sections"
fi

# Every library the program and its GraphicsMagick module link must come from a package it
# depends on (dpkg-shlibdeps' work; this catches it being switched off or missing a library).
module=$(find "$work/unpacked/usr/lib" -name "$app-magick.so" -print -quit)
[ -n "$module" ] || fail "the package holds no GraphicsMagick module"
for elf in "$binary" "$module"; do
    readelf -d "$elf" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' >"$work/needed"
    [ -s "$work/needed" ] || fail "${elf#"$work/unpacked"} links no shared library"
    while read -r lib; do
        # ldd names most libraries "lib => path", the dynamic loader by its path alone.
        path=$(ldd "$elf" | awk -v lib="$lib" '
            $1 == lib && $2 == "=>" { print $3 }
            $1 ~ ("/" lib "$") { print $1 }')
        [ -e "${path:-/nonexistent}" ] || fail "$lib, which ${elf#"$work/unpacked"} links, is not found here"
        owner=$(dpkg -S "$(readlink -f "$path")" 2>/dev/null || dpkg -S "$path" 2>/dev/null || true)
        owner=${owner%%:*}
        [ -n "$owner" ] || fail "no installed package holds $path ($lib)"
        has_depend "$owner" || fail "$lib comes from $owner, which Depends does not name"
    done <"$work/needed"
done

# The unpacked package must pass everything the install check demands.
"$here/install_check.sh" --tree "$work/unpacked" "$version"

# The unpacked program starts with this machine's libraries and ends on Esc.
if command -v xvfb-run >/dev/null && command -v xdotool >/dev/null && command -v openbox >/dev/null; then
    "$here/run_in_xvfb.sh" "$here/start_and_quit.sh" "$work/unpacked/usr/bin/$app" \
        || fail "the packaged program does not run"
fi

# apt must be able to satisfy Depends from what this machine knows (a simulation: nothing is
# installed, and it needs no root).
if command -v apt-get >/dev/null; then
    apt-get install --simulate --no-install-recommends "$deb" >"$work/apt.log" 2>&1 || {
        cat "$work/apt.log" >&2
        fail "apt cannot install the package's dependencies"
    }
fi

# lintian, where installed, checks Debian policy; its errors fail, its warnings are shown.
if command -v lintian >/dev/null; then
    lintian --fail-on error "$deb" || fail "lintian finds errors in the package"
fi

echo "package check passed: $(basename "$deb"), $(wc -l <"$work/contents") entries"
