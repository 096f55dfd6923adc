#!/usr/bin/env bash
# Live HTTP-FLV figures against the mpv command line (its defaults and --profile=low-latency), the
# three players at once on the same stream, in one run: node-media-server (from npm, fed by
# ffmpeg -re over RTMP) and the project's own paced server, each through a jitter relay on three
# links (clean; holds of 300 ± 200 ms every 1 s; holds of 1500 ± 1000 ms every 3 s). For each
# player: latency behind the edge (median, 95th percentile), stalls (count and seconds), open to
# first picture, picture back after a 2 s server drop, resident memory at 1 minute and at the end;
# the competitors also as ratios of the player's figures, and the whole as tables at the end.
# Figures only; nothing is asserted. Everything listens on 127.0.0.1 only. See bench_live.cpp.
# Usage: bench/live.sh [BUILD_DIR] [SECONDS per link, default 120] [ONLY]
# (a run takes about 6 x (SECONDS + 15) s). ONLY picks servers (nms, paced) and links (clean, short,
# long), comma-separated; e.g. the long memory run: bench/live.sh build-test 1800 paced,clean
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build-test}" && pwd)
"$root/scripts/deps.sh" bench
[ -x "$build/bench/bench_live" ] || { echo "missing: $build/bench/bench_live (build first)" >&2; exit 1; }
nms=$("$root/scripts/deps.sh" node-media-server)
exec "$build/bench/bench_live" "${2:-120}" "$nms" ${3:+"$3"}
