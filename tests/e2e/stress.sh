#!/usr/bin/env bash
# Runs the end-to-end tests of a build again and again beside one busy loop per core, the way a
# loaded machine runs them, and tallies the rounds; a round that fails keeps its output.
#
#   tests/e2e/stress.sh BUILD_DIR ROUNDS [CORES]
#
# BUILD_DIR is a configured and built tree (build/dev, build/asan-ubsan); CORES is a core list
# for taskset (0-5, 0,1), all cores when omitted: the tests and the busy loops both run there.
# The output of failed rounds goes to BUILD_DIR/e2e-stress/cores-CORES-PID-round-N.log.
# TPV_STRESS_EXCLUDE, a ctest regular expression, leaves tests out (the packaging checks, which
# wait for nothing).
set -euo pipefail
build=$(cd "$1" && pwd)
rounds=$2
cores=${3:-0-$(( $(nproc) - 1 ))}
here=$(cd "$(dirname "$0")" && pwd)

# The cores of the list, one busy loop on each.
list=()
IFS=, read -r -a parts <<<"$cores"
for p in "${parts[@]}"; do
    if [[ $p == *-* ]]; then
        for (( c = ${p%-*}; c <= ${p#*-}; c++ )); do list+=("$c"); done
    else
        list+=("$p")
    fi
done
loops=()
stop_loops() {
    for l in "${loops[@]}"; do kill "$l" 2>/dev/null || true; done
}
trap stop_loops EXIT
# TPV_STRESS_LOOPS=0: the loops are someone else's (two builds stressed side by side share one
# set, so that each core has one busy loop and no more).
if [ "${TPV_STRESS_LOOPS:-1}" != 0 ]; then
    for c in "${list[@]}"; do
        taskset -c "$c" sh -c 'while :; do :; done' &
        loops+=($!)
    done
fi

mkdir -p "$build/e2e-stress"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
passed=0
for (( r = 1; r <= rounds; r++ )); do
    log=$build/e2e-stress/cores-$cores-$$-round-$r.log
    exclude=()
    [ -z "${TPV_STRESS_EXCLUDE:-}" ] || exclude=(-E "$TPV_STRESS_EXCLUDE")
    started=$SECONDS
    if taskset -c "$cores" ctest --test-dir "$build" -L e2e "${exclude[@]}" -j "${#list[@]}" \
        --output-on-failure >"$log" 2>&1; then
        passed=$(( passed + 1 ))
        rm -f "$log"
        echo "round $r: passed in $(( SECONDS - started )) s"
    else
        echo "round $r: FAILED ($(grep -E '^[[:space:]]+[0-9]+ - ' "$log" \
            | sed -e 's/^[[:space:]]*[0-9]* - //' -e 's/ (.*//' | tr '\n' ' ')) see $log"
    fi
done
echo "$passed of $rounds rounds passed (cores $cores, ${#loops[@]} busy loops of its own, $build" \
    "${TPV_STRESS_EXCLUDE:+without $TPV_STRESS_EXCLUDE})"
[ "$passed" -eq "$rounds" ]
