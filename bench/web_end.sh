#!/usr/bin/env bash
# Web FLV files whose transfer is cut off (every connection after a quarter of the file, with or
# without ranges and a length, or the server gone for the resume) and a complete one behind a
# 10 MB header line, in the player against the mpv command line on the same kind of server, in one
# run: how each ended, how far it played, the connections and bytes it took, and the connections
# after its end. Figures only; nothing is asserted. Everything listens on 127.0.0.1 only. See
# bench_web_end.cpp.
# Usage: bench/web_end.sh [BUILD_DIR] [SECONDS per run, default 60]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build-test}" && pwd)
[ -x "$build/bench/bench_web_end" ] || { echo "missing: $build/bench/bench_web_end (build first)" >&2; exit 1; }
command -v mpv > /dev/null || { echo "missing: the mpv command (scripts/deps.sh bench)" >&2; exit 1; }
exec "$build/bench/bench_web_end" "${2:-60}"
