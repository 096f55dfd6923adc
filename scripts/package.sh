#!/usr/bin/env bash
# Builds the Debian package tavimo_VERSION-1_ARCH.deb from a Release build of its own with Debian's
# build flags, checks it with lintian (which must find no error and no warning), and prints its
# path. Install it with `sudo apt install ./tavimo_*.deb`, remove it with `sudo apt remove tavimo`.
#   scripts/package.sh [BUILD_DIR]     (default: build-package)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build-package}

# What building needs, dpkg-dev (cpack computes the dependencies from the binaries with
# dpkg-shlibdeps, and the build takes its flags from dpkg-buildflags) and lintian.
"$root/scripts/deps.sh" package

if [ ! -f "$build/CMakeCache.txt" ]; then
    echo "Configuring a Release build in $build"
fi
# Every time: a folder configured before the package had Debian's flags gets them now.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTAVIMO_BUILD_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr \
    -DTAVIMO_DEBIAN_BUILD_FLAGS=ON >/dev/null
echo "Building the player (the first build takes about 20–30 minutes on two cores)…"
cmake --build "$build" --parallel "$(nproc)" -- --no-print-directory
echo "Making the package…"
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls -t "$build"/tavimo_*.deb | head -n 1)
echo "Checking it with lintian…"
# (lintian notes on standard error that it runs as root, when it does.)
lintian --fail-on error,warning "$deb" >&2
echo "$deb"
