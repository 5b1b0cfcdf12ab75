#!/usr/bin/env bash
# Bounded fuzzing run: fuzz/run.sh BUILD_DIR SECONDS
# Seeds come from small pictures generated here, one of each listed kind.
set -euo pipefail
build=$1
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
corpus=$build/corpus-decode
mkdir -p "$corpus" "$build/corpus-names"
if [ -z "$(ls -A "$corpus")" ]; then
    "$here/make_seeds.sh" "$corpus"
fi
printf 'photo.jpg' >"$build/corpus-names/plain"
printf 'caf\xc3\xa9 \xff\xfe.png' >"$build/corpus-names/invalid"
half=$(( seconds / 2 > 0 ? seconds / 2 : 1 ))
export ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1
"$build/fuzz/fuzz_decode" -max_total_time="$half" -max_len=65536 -rss_limit_mb=4096 \
    -timeout=20 -print_final_stats=1 "$corpus" 2>&1 | tail -n 12
"$build/fuzz/fuzz_names" -max_total_time="$half" -print_final_stats=1 "$build/corpus-names" 2>&1 | tail -n 12
