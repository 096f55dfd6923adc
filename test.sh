#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; exits non-zero on any failure.
# SANITIZE=1 ./test.sh runs the same tests built with AddressSanitizer and UBSan, in its own folder.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
"$root/scripts/deps.sh" test

if [ "${SANITIZE:-0}" = 1 ]; then
    build="$root/build-sanitize"
    options=(-DCMAKE_BUILD_TYPE=Debug -DTAVIMO_SANITIZE=ON)
    # Whole stacks for every allocation: the system's libraries have no frame pointers, and the fast
    # unwinder stops in them, so a leak could not be told from the library that owns it.
    export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:fast_unwind_on_malloc=0}"
    export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
    export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp:print_suppressions=0}"
else
    build="$root/build-test"
    # Laid out as the package is, so that the package made from it can be checked too.
    options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr)
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" "${options[@]}" >/dev/null
fi
cmake --build "$build" --parallel "$(nproc)" -- --no-print-directory

export QT_QPA_PLATFORM=offscreen
cd "$build"
ctest --output-on-failure --timeout 600 --parallel "$(nproc)"
