#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a bounded time, seeded with a copy of the checked-in
# corpus (the repository is not changed), two targets at a time, then runs every kept regression
# input once. Exits non-zero if any target crashed; a crashing input is left under
# <build dir>/fuzz-crashes/<target>/.
# Usage: tests/fuzz/run-fuzzers.sh <build dir> [seconds per target, default 20]
set -uo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    echo "usage: $0 <build dir> [seconds per target]" >&2
    exit 2
fi
build=$(cd "$1" && pwd) || exit 2
seconds=${2:-20}
here=$(cd "$(dirname "$0")" && pwd)
targets=(payload_fuzzer message_pipe_fuzzer control_pipe_fuzzer line_splitter_fuzzer ndef_fuzzer)
parallel=2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export UBSAN_OPTIONS=print_stacktrace=1

for target in "${targets[@]}"; do
    if [ ! -x "$build/bin/$target" ]; then
        echo "$target: not built in $build" >&2
        exit 1
    fi
done

fuzz() {
    local target=$1
    local corpus=$work/corpus/$target
    local crashes=$build/fuzz-crashes/$target
    mkdir -p "$corpus" "$crashes"
    cp "$here/corpus/$target/"* "$corpus/"
    "$build/bin/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
        -print_final_stats=1 -artifact_prefix="$crashes/" "$corpus" >"$work/$target.log" 2>&1
}

status=0
declare -A running=()
report() {
    local target=$1 result=$2
    local summary
    summary=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$work/$target.log" | tail -1)
    local executed
    executed=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$target.log")
    if [ "$result" -eq 0 ]; then
        echo "$target: ok, ${executed:-?} runs in ${seconds} s; ${summary#*DONE }"
    else
        status=1
        echo "$target: FAILED (exit $result); crashing input in $build/fuzz-crashes/$target/"
        tail -n 60 "$work/$target.log"
    fi
}

# Waits for one running target and reports it.
wait_one() {
    local finished
    wait -n -p finished "${!running[@]}"
    local result=$?
    report "${running[$finished]}" $result
    unset "running[$finished]"
}

for target in "${targets[@]}"; do
    while [ ${#running[@]} -ge $parallel ]; do
        wait_one
    done
    fuzz "$target" &
    running[$!]=$target
done
while [ ${#running[@]} -gt 0 ]; do
    wait_one
done

# Every input that once crashed a target runs again, once.
for target in "${targets[@]}"; do
    folder=$here/regressions/$target
    [ -d "$folder" ] || continue
    inputs=("$folder"/*)
    [ -e "${inputs[0]}" ] || continue
    if "$build/bin/$target" "${inputs[@]}" >"$work/$target-regressions.log" 2>&1; then
        echo "$target: ${#inputs[@]} regression inputs pass"
    else
        status=1
        echo "$target: regression input FAILED"
        tail -n 60 "$work/$target-regressions.log"
    fi
done

[ $status -eq 0 ] && echo "Fuzzing found nothing." || echo "Fuzzing FAILED."
exit $status
