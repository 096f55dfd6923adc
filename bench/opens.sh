#!/usr/bin/env bash
# What a long run of opens leaves behind: the player under Xvfb is sent OPENS opens (default 200)
# through MPRIS OpenUri, an FLV and an MP4 alternating, one every INTERVAL seconds (default 1), and
# its resident memory and thread count are printed after the 1st, 10th, 50th, 100th... open and at
# the end. Figures only; nothing is asserted.
# Usage: bench/opens.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build-test}" && pwd)
"$root/scripts/deps.sh" bench
[ -x "$build/app/tavimo" ] || { echo "missing: $build/app/tavimo (build first)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ffmpeg -v error -y -f lavfi -i testsrc=size=640x360:rate=25:duration=10 -f lavfi -i sine=duration=10 \
    -c:v flv1 -c:a libmp3lame -shortest "$work/short.flv"
ffmpeg -v error -y -f lavfi -i testsrc=size=640x360:rate=25:duration=10 -f lavfi -i sine=duration=10 \
    -c:v libx264 -preset veryfast -c:a aac -shortest "$work/short.mp4"
mkdir -p "$work/home"
: > "$work/home/configuration" # a later run: no first-run questions
export TAVIMO_HOME="$work/home" XDG_DATA_HOME="$work/xdg-data" XDG_CONFIG_HOME="$work/xdg-config"
export OPENS="${OPENS:-200}" INTERVAL="${INTERVAL:-1}"

cat > "$work/inner.sh" <<'INNER'
set -euo pipefail
build=$1 work=$2
openbox >/dev/null 2>&1 &
"$build/app/tavimo" >/dev/null 2>&1 &
pid=$!
service=org.mpris.MediaPlayer2.tavimo
for _ in $(seq 100); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
        string:$service 2>/dev/null | grep -q "true" && break
    sleep 0.1
done
figures() {
    local rss threads
    rss=$(awk '/^VmRSS/ {print $2}' /proc/$pid/status)
    threads=$(awk '/^Threads/ {print $2}' /proc/$pid/status)
    printf '%-12s %8.1f MiB %4d threads\n' "$1" "$(echo "$rss / 1024" | bc -l)" "$threads"
}
figures "idle"
for i in $(seq "$OPENS"); do
    if [ $((i % 2)) = 1 ]; then file=$work/short.flv; else file=$work/short.mp4; fi
    dbus-send --session --type=method_call --dest=$service /org/mpris/MediaPlayer2 \
        org.mpris.MediaPlayer2.Player.OpenUri "string:file://$file"
    sleep "$INTERVAL"
    if [ "$i" = 1 ] || [ $((i % ${EVERY:-50})) = 0 ] || [ "$i" = 10 ] || [ "$i" = "$OPENS" ]; then figures "open $i"; fi
done
kill $pid
wait $pid 2>/dev/null || true
INNER
xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session bash "$work/inner.sh" "$build" "$work"
