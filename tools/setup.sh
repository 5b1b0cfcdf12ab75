#!/usr/bin/env bash
# Sets up a Debian 12 machine for Tavrin Pictor View and then builds it.
#   tools/setup.sh run    install what the program needs, build it (release) and start it
#   tools/setup.sh test   install what the tests need, build and run the whole test suite
#                         (debug build with warnings as errors, then the sanitizer build,
#                         then a bounded fuzzing run)
set -euo pipefail

cd "$(dirname "$0")/.."
mode=${1:-}
jobs=$(nproc 2>/dev/null || echo 2)

say() { printf '==> %s\n' "$*"; }

run_packages=(g++ cmake ninja-build pkg-config qt6-base-dev qt6-wayland libgraphicsmagick++1-dev
    libjpeg62-turbo-dev libpng-dev zlib1g-dev liblcms2-dev libxcb1-dev libfontconfig-dev fonts-urw-base35
    shared-mime-info libglib2.0-bin gsettings-desktop-schemas)
test_packages=("${run_packages[@]}" graphicsmagick xvfb xauth openbox xdotool imagemagick
    x11-utils python3 python3-pyatspi at-spi2-core dbus-x11 clang libclang-rt-14-dev
    desktop-file-utils appstream dpkg-dev lintian file weston xdg-utils libjpeg-turbo-progs
    liblcms2-utils colord-data)

install_missing() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    if [ ${#missing[@]} -eq 0 ]; then
        say "All needed Debian packages are installed."
        return
    fi
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || { echo "Need root or sudo to install: ${missing[*]}" >&2; exit 1; }
        sudo=(sudo)
    fi
    say "Installing Debian packages: ${missing[*]}"
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
}

case "$mode" in
run)
    install_missing "${run_packages[@]}"
    say "Configuring and building the release build in build/release"
    cmake --preset release -DTPV_BUILD_TESTS=OFF -DTPV_BUILD_BENCH=OFF >/dev/null
    cmake --build --preset release -j "$jobs"
    say "Starting tavrin-pictor-view"
    exec build/release/app/tavrin-pictor-view
    ;;
test)
    install_missing "${test_packages[@]}"
    start=$(date +%s)
    say "Debug build with warnings as errors (build/dev)"
    cmake --preset dev >/dev/null
    cmake --build --preset dev -j "$jobs"
    say "Running the test suite"
    ctest --preset dev -j "$jobs"
    say "Sanitizer build: AddressSanitizer and UndefinedBehaviorSanitizer (build/asan-ubsan)"
    cmake --preset asan-ubsan >/dev/null
    cmake --build --preset asan-ubsan -j "$jobs"
    say "Running the test suite under the sanitizers"
    ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ctest --preset asan-ubsan -j "$jobs"
    if [ -f fuzz/CMakeLists.txt ]; then
        say "Fuzzing the picture-loading front end (bounded run)"
        cmake --preset fuzz >/dev/null
        cmake --build --preset fuzz -j "$jobs" --target fuzz_decode fuzz_colour fuzz_names \
            fuzz_thumbentry
        bash fuzz/run.sh build/fuzz "${TPV_FUZZ_SECONDS:-60}"
    fi
    say "All done in $(( $(date +%s) - start )) s"
    ;;
*)
    echo "usage: $0 run|test" >&2
    exit 2
    ;;
esac
