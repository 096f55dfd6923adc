#!/usr/bin/env bash
# Live HTTP-FLV figures against the mpv command line (its defaults and --profile=low-latency), side
# by side in one run: latency behind the live edge (median, 95th percentile), stalls, resident
# memory after the first minute and at the end, and the time to play again after the server drops
# every connection for 2 s. Figures only; nothing is asserted.
# Usage: bench/live.sh [BUILD_DIR] [SECONDS per player, default 300] [tavimo]
# ("tavimo" leaves out the mpv runs: the long memory run, bench/live.sh build-test 1800 tavimo)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build-test}" && pwd)
"$root/scripts/deps.sh" bench
[ -x "$build/bench/bench_live" ] || { echo "missing: $build/bench/bench_live (build first)" >&2; exit 1; }
exec "$build/bench/bench_live" "${2:-300}" ${3:+"$3"}
