#!/usr/bin/env bash
# Bounded fuzzing run: fuzz/run.sh BUILD_DIR [SECONDS] [PROCESSES]
#   BUILD_DIR  the fuzz build (cmake --preset fuzz; targets fuzz_decode, fuzz_colour, fuzz_names
#              and fuzz_thumbentry)
#   SECONDS    total time, shared by the four targets (default 60: the decoder gets eleven
#              twentieths, the colour profiles, the names and the thumbnail cache's entries three
#              twentieths each)
#   PROCESSES  parallel fuzzing processes per target (default 1; libFuzzer's fork mode above 1)
# The decoder's seeds are small pictures of every listed kind, the colour path's the RGB
# profiles of colord-data (as they are, and made into lookup tables), grey and CMYK profiles,
# a JPEG header with a profile in three segments and JPEGs with Adobe RGB Exif tags, the entry
# reader's entries as other programs write them (make_thumb_seeds.sh), generated here once; the
# corpora grow in BUILD_DIR between runs. Ends with a non-zero status when a target crashed, ran
# out of memory or hung in this run; what it found is kept in BUILD_DIR/fuzz-artifacts.
#
# The bounded run of the test set-up: fuzz/run.sh build/fuzz 60
# A long run on four cores:            fuzz/run.sh build/fuzz 1800 4
set -euo pipefail
build=$1
seconds=${2:-60}
processes=${3:-1}
here=$(cd "$(dirname "$0")" && pwd)
corpus=$build/corpus-decode
artifacts=$build/fuzz-artifacts
colour=$build/corpus-colour
entries=$build/corpus-thumbentry
mkdir -p "$corpus" "$colour" "$build/corpus-names" "$entries" "$artifacts"
stamp=$build/.fuzz-run-started
touch "$stamp"
if [ -z "$(ls -A "$corpus")" ]; then
    "$here/make_seeds.sh" "$corpus"
fi
if [ -z "$(ls -A "$colour")" ]; then
    # 1: the rest is a profile; 0: the rest is a JPEG header with its profile in APP2 segments.
    for icc in /usr/share/color/icc/colord/{sRGB,AdobeRGB1998,ProPhotoRGB,Rec709,WideGamutRGB,Gamma5000K}.icc; do
        [ -f "$icc" ] || continue
        { printf '\x01'; cat "$icc"; } >"$colour/$(basename "$icc" .icc)"
        # 2: the same made into lookup tables, which Little CMS converts.
        { printf '\x02'; cat "$icc"; } >"$colour/$(basename "$icc" .icc)-lut"
    done
    # Grey profiles, which Little CMS converts: 3 and a gamma (in fortieths, from 0.3) for one
    # made by the fuzzer itself.
    printf '\x03\x28' >"$colour/grey-gamma-1.3"
    printf '\x03\x50' >"$colour/grey-gamma-2.3"
    # 4: a CMYK profile made by the fuzzer, for a print file's JPEG.
    printf '\x04' >"$colour/cmyk"
    for icc in /usr/share/color/icc/{Gray,Gray-CIE_L}.icc; do
        [ -f "$icc" ] || continue
        { printf '\x01'; cat "$icc"; } >"$colour/$(basename "$icc" .icc)"
    done
    if [ -f /usr/share/color/icc/colord/sRGB.icc ]; then
        icc=/usr/share/color/icc/colord/sRGB.icc
        size=$(stat -c %s "$icc")
        part=$(( (size + 2) / 3 ))
        {
            printf '\x00\xff\xd8'
            # One segment's bytes, read by dd alone: a reader cut short by head in a pipe
            # dies of SIGPIPE, which pipefail turns into a failed run.
            segment() {
                dd if="$icc" iflag=skip_bytes,count_bytes skip=$(( ($1 - 1) * part )) \
                    count="$part" bs=65536 status=none
            }
            for seq in 3 1 2; do
                bytes=$(segment "$seq" | wc -c)
                length=$(( bytes + 16 ))
                printf '%b' "\\xff\\xe2\\x$(printf %02x $(( length >> 8 )))\\x$(printf %02x $(( length & 255 )))"
                printf 'ICC_PROFILE\x00'
                printf '%b' "\\x$(printf %02x "$seq")\\x03"
                segment "$seq"
            done
            printf '\xff\xda'
        } >"$colour/split-jpeg"
    fi
    # JPEGs without a profile whose Exif tags say Adobe RGB, from the decoder's seeds.
    for seed in p-exif-adobe p-exif-adobe-loop; do
        [ -f "$corpus/$seed.jpg" ] || continue
        { printf '\x00'; tail -c +2 "$corpus/$seed.jpg"; } >"$colour/$seed"
    done
fi
if [ -z "$(ls -A "$entries")" ]; then
    "$here/make_thumb_seeds.sh" "$entries"
fi
printf 'photo.jpg' >"$build/corpus-names/plain"
printf '/home/me/caf\xc3\xa9 \xff\xfe.png' >"$build/corpus-names/invalid"
# shellcheck disable=SC2016 # the name's shell syntax is the point: it must stay as it is
printf '/a/-x;$(rm -rf ~)\n`b`.png' >"$build/corpus-names/shell"

decode_seconds=$(( seconds * 11 / 20 > 0 ? seconds * 11 / 20 : 1 ))
colour_seconds=$(( seconds * 3 / 20 > 0 ? seconds * 3 / 20 : 1 ))
names_seconds=$(( seconds * 3 / 20 > 0 ? seconds * 3 / 20 : 1 ))
entry_seconds=$(( seconds - decode_seconds - colour_seconds - names_seconds > 0 ? seconds - decode_seconds - colour_seconds - names_seconds : 1 ))
export ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# Runs one target and prints its closing figures: executions and what failed.
fuzz() {
    local target=$1 time=$2 log=$build/fuzz-$1.log
    shift 2
    local mode=()
    [ "$processes" -gt 1 ] && mode=(-fork="$processes")
    local status=0
    "$build/fuzz/$target" "${mode[@]}" -max_total_time="$time" -timeout=20 -rss_limit_mb=4096 \
        -print_final_stats=1 -artifact_prefix="$artifacts/$target-" "$@" >"$log" 2>&1 || status=$?
    local runs
    if [ "$processes" -gt 1 ]; then
        # Fork mode reports a running total: "#N: cov: ... oom/timeout/crash: a/b/c ...".
        runs=$(grep -Eo '^#[0-9]+: cov' "$log" | tail -n 1 | tr -dc '0-9')
        grep -E '^#[0-9]+: cov' "$log" | tail -n 1 || true
    else
        runs=$(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$log" | tr -dc '0-9')
    fi
    local found
    found=$(find "$artifacts" -name "$target-*" -type f -newer "$stamp" | wc -l)
    echo "$target: ${runs:-0} executions in ${time} s, ${processes} process(es); exit status $status; artefacts: $found"
    if [ "$status" -ne 0 ] || [ "$found" -ne 0 ]; then
        tail -n 40 "$log"
        return 1
    fi
}

rc=0
fuzz fuzz_decode "$decode_seconds" -max_len=65536 "$corpus" || rc=1
fuzz fuzz_colour "$colour_seconds" -max_len=262144 "$colour" || rc=1
fuzz fuzz_names "$names_seconds" -max_len=512 "$build/corpus-names" || rc=1
fuzz fuzz_thumbentry "$entry_seconds" -max_len=131072 "$entries" || rc=1
exit $rc
