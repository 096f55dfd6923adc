#!/usr/bin/env bash
# Installs what is missing, builds the player (Release) and starts it, with FILE when given.
# Usage: ./run.sh [FILE]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
"$root/scripts/deps.sh" build

build="$root/build-release"
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTAVIMO_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" --parallel "$(nproc)" -- --no-print-directory >/dev/null

exec "$build/app/tavimo" "$@"
