#!/usr/bin/env bash
# The Debian packages this project needs, in one place.
#   scripts/deps.sh build   what building and running the player needs
#   scripts/deps.sh test    that, plus what the test suites need
#   scripts/deps.sh fuzz    what building needs, plus clang and libFuzzer for scripts/fuzz.sh
#   scripts/deps.sh bench   what testing needs, plus the mpv command line and the tools that
#                           bench/playback.sh measures with, Node.js, and node-media-server from npm
#                           (the live server bench/live.sh measures against)
#   scripts/deps.sh node-media-server
#                           prints the path of that server's bin/app.js (installing it if needed)
#   scripts/deps.sh package what building needs, plus what cpack needs for a Debian package and
#                           lintian, which scripts/package.sh checks it with
# Installs only what is missing (no apt call at all when everything is present), through sudo when
# not root, and never pulls in recommended packages. node-media-server goes to a cache folder
# (TAVIMO_BENCH_CACHE, default ~/.cache/tavimo-bench), never into the tree.
set -euo pipefail

NMS_VERSION=4.4.3
nms_dir="${TAVIMO_BENCH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tavimo-bench}/node-media-server-$NMS_VERSION"
nms_app="$nms_dir/node_modules/node-media-server/bin/app.js"
install_nms() {
    [ -f "$nms_app" ] && return 0
    mkdir -p "$nms_dir"
    echo "Installing node-media-server@$NMS_VERSION into $nms_dir" >&2
    npm install --prefix "$nms_dir" --no-save --no-audit --no-fund --loglevel=error \
        "node-media-server@$NMS_VERSION" >&2
}
if [ "${1:-}" = node-media-server ]; then
    install_nms
    echo "$nms_app"
    exit 0
fi

BUILD_PACKAGES=(
    build-essential cmake pkg-config
    qt6-base-dev libqt6opengl6-dev qt6-svg-dev
    libmpv-dev liblhasa-dev libgcrypt20-dev libfontconfig-dev
    libavformat-dev libavcodec-dev libavutil-dev
    xdg-utils
)
TEST_PACKAGES=(
    googletest libgtest-dev zlib1g-dev
    ffmpeg lhasa xvfb xauth
    desktop-file-utils shared-mime-info libfile-mimeinfo-perl libglib2.0-bin appstream
    dbus-daemon playerctl
    flvmeta
    openbox fonts-wqy-microhei
    groff-base man-db
    dpkg-dev lintian
)
PACKAGE_PACKAGES=(
    dpkg-dev lintian
)
FUZZ_PACKAGES=(
    clang libclang-rt-14-dev
)
BENCH_PACKAGES=(
    mpv time openbox
)
# Node.js 20 or later for node-media-server 4; one installed some other way (with its own npm)
# is used as it is.
command -v node >/dev/null && command -v npm >/dev/null || BENCH_PACKAGES+=(nodejs npm)

case "${1:-build}" in
    build) wanted=("${BUILD_PACKAGES[@]}") ;;
    test) wanted=("${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}") ;;
    fuzz) wanted=("${BUILD_PACKAGES[@]}" "${FUZZ_PACKAGES[@]}") ;;
    bench) wanted=("${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${BENCH_PACKAGES[@]}") ;;
    package) wanted=("${BUILD_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}") ;;
    *) echo "usage: $0 build|test|fuzz|bench|package" >&2; exit 2 ;;
esac

missing=()
for pkg in "${wanted[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null || true)
    [ "$status" = installed ] || missing+=("$pkg")
done
if [ ${#missing[@]} -eq 0 ]; then
    [ "${1:-}" = bench ] && install_nms
    exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "Missing packages: ${missing[*]}; run as root or install sudo." >&2; exit 1; }
    sudo=(sudo)
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
[ "${1:-}" = bench ] && install_nms
exit 0
