#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ with clang, libFuzzer, AddressSanitizer and UBSan in build-fuzz,
# then fuzzes each for SECONDS (default 60), FUZZ_JOBS (default 2) targets at a time.
#   scripts/fuzz.sh [SECONDS]
# Each target starts from its seeds in fuzz/seeds/<target>/ and keeps what it learns in
# build-fuzz/fuzz/corpus/<target>/ for the next run. Inputs that crash or break a check land in
# build-fuzz/fuzz/findings/. Prints the executions of every target and exits non-zero on a finding.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-60}
parallel=${FUZZ_JOBS:-2}
"$root/scripts/deps.sh" fuzz

build="$root/build-fuzz"
if [ ! -f "$build/CMakeCache.txt" ]; then
    CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVIMO_FUZZ=ON \
        -DTAVIMO_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target fuzz_all --parallel "$(nproc)" -- --no-print-directory

out="$build/fuzz"
mkdir -p "$out/findings" "$out/logs"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp:print_suppressions=0}"

run_target() {
    local name=$1
    mkdir -p "$out/corpus/$name"
    "$out/fuzz_$name" -max_total_time="$seconds" -print_final_stats=1 -rss_limit_mb=4096 -timeout=30 \
        -artifact_prefix="$out/findings/$name-" "$out/corpus/$name" "$root/fuzz/seeds/$name" \
        >"$out/logs/$name.log" 2>&1 || true
}

targets=()
for program in "$out"/fuzz_*; do
    [ -x "$program" ] && [ -f "$program" ] && targets+=("${program##*/fuzz_}")
done
rm -f "$out"/findings/*
for name in "${targets[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do
        wait -n || true
    done
    echo "fuzzing $name for ${seconds}s"
    run_target "$name" &
done
wait

status=0
printf '\n%-16s %14s %12s %8s\n' target executions "per second" findings
for name in "${targets[@]}"; do
    log="$out/logs/$name.log"
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    found=$(find "$out/findings" -name "$name-*" | wc -l)
    if [ -z "$runs" ] || [ "$found" -gt 0 ]; then
        status=1
    fi
    printf '%-16s %14s %12s %8s\n' "$name" "${runs:-failed}" "${rate:--}" "$found"
done
[ "$status" -eq 0 ] || echo "Findings or failed runs: see $out/findings and $out/logs" >&2
exit "$status"
