#!/usr/bin/env bash
# The seek-bar preview benchmark under Xvfb, so that playback also goes through a real video output
# (x11) and libmpv's frame-drop-count and vo-delayed-frame-count are printed without and with
# previews being requested. Needs a build of bench_seek_preview (build-test by default) and Xvfb.
# Usage: bench/seek_preview_x11.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build-test}
command -v xvfb-run >/dev/null || { echo "missing: xvfb-run (apt-get install xvfb xauth)" >&2; exit 1; }
exec xvfb-run -a -s "-screen 0 1920x1080x24" "$build/bench/bench_seek_preview"
