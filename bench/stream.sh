#!/usr/bin/env bash
# Enhanced FLV through the streaming transmux against a legacy H.264 FLV of the same size (and, for
# the codec's own share, the same HEVC in Matroska that libmpv reads itself), in one run: open to
# the first picture (first open and reopen), paused seeks to 10 % and 90 % (time to the picture,
# where it landed), and whether anything was written to the cache. See bench_stream.cpp.
# Figures only; nothing is asserted. Run it on a quiet machine; the files (about 3 x SIZE_MB) are
# made in /tmp and removed at the end.
# Usage: bench/stream.sh [BUILD_DIR [SIZE_MB [RUNS]]]   (default build-test, 1000 MB, 5 runs)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build-test}" && pwd)
[ -x "$build/bench/bench_stream" ] || { echo "missing: $build/bench/bench_stream (build first)" >&2; exit 1; }
"$build/bench/bench_stream" "${2:-1000}" "${3:-5}"
