#!/usr/bin/env bash
# A recording written at 1x real time, watched while it is written: how far behind what is written
# the player plays and its seek bar's range stands (median, 95th percentile, maximum, the share
# within 2 s), and how long after writing stops the medium ends; the mpv command line beside it in
# the same run, on the same file. Figures only; nothing is asserted. TAVIMO_BENCH_EDGE=1 seeks to
# the very end of what is written, TAVIMO_BENCH_TRACE=1 traces the first seconds.
# Usage: bench/follow.sh [BUILD_DIR] [SECONDS of recording, default 180]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build-test}" && pwd)
"$root/scripts/deps.sh" bench
[ -x "$build/bench/bench_follow" ] || { echo "missing: $build/bench/bench_follow (build first)" >&2; exit 1; }
exec "$build/bench/bench_follow" "${2:-180}"
