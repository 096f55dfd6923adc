#!/usr/bin/env bash
# Installs what is missing, builds the player (Release) and starts it, with FILE when given.
# Usage: ./run.sh [FILE]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
echo "Checking the Debian packages the build needs…"
"$root/scripts/deps.sh" build

build="$root/build-release"
if [ ! -f "$build/CMakeCache.txt" ]; then
    echo "Configuring the build in $build…"
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTAVIMO_BUILD_TESTS=OFF
    echo "Building the player (the first build takes about 20–30 minutes on two cores)…"
else
    echo "Bringing the build up to date…"
fi
# cmake's own lines, one per step with its percentage, show how far it is.
cmake --build "$build" --parallel "$(nproc)" -- --no-print-directory

echo "Starting the player."
exec "$build/app/tavimo" "$@"
