#!/usr/bin/env bash
# A live Enhanced HEVC stream from node-media-server against the same stream in legacy H.264: open
# to first picture in the player and in the mpv command line, several rounds, medians and ratios.
# Both streams are published over RTMP by the benchmarks' own publisher (bench/rtmp_publish.py),
# in real time; see bench/live_enhanced.py. Figures only; nothing is asserted; everything listens
# on 127.0.0.1 only.
# Usage: bench/live_enhanced.sh [BUILD_DIR, default build-test] [ROUNDS, default 9]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build-test}" && pwd)
"$root/scripts/deps.sh" bench
for tool in bench/bench_live tests/remux/tavimo-test-eflv; do
    [ -x "$build/$tool" ] || { echo "missing: $build/$tool (build first)" >&2; exit 1; }
done
nms=$("$root/scripts/deps.sh" node-media-server)
exec python3 "$root/bench/live_enhanced.py" "$build/bench/bench_live" "$build/tests/remux/tavimo-test-eflv" \
    "$nms" "${2:-9}"
