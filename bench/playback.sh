#!/usr/bin/env bash
# Playback figures under Xvfb, against the mpv command line on the same files:
#   1. start of the program to its first video frame (ratio tavimo / mpv),
#   2. CPU time and peak memory while playing a 30 s 720p H.264 FLV (ratios).
# Needs a build (build-test by default) and, for the comparison only, Debian's mpv and time
# packages: apt-get install --no-install-recommends mpv time
# Usage: bench/playback.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build-test}
for tool in mpv /usr/bin/time xvfb-run ffmpeg; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ffmpeg -v error -y -f lavfi -i testsrc=size=640x360:rate=25:duration=10 -f lavfi -i sine=duration=10 \
    -c:v flv1 -c:a libmp3lame -shortest "$work/short.flv"
ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30:duration=30 -f lavfi -i sine=duration=30 \
    -c:v libx264 -preset veryfast -c:a aac -shortest "$work/hd720.flv"
mkdir -p "$work/home"
: > "$work/home/configuration" # a later run: no first-run questions

export TAVIMO_HOME="$work/home" XDG_DATA_HOME="$work/xdg-data" XDG_CONFIG_HOME="$work/xdg-config"
cat > "$work/inner.sh" <<'INNER'
set -euo pipefail
build=$1
work=$2
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
ms() { date +%s%N; }

# 1. Start to first frame, seven runs each, alternating.
tav=(); mp=()
for i in 1 2 3 4 5 6 7; do
    t0=$(ms); shown=$("$build/bench/bench_first_frame" "$work/short.flv" 2>/dev/null | tail -n 1)
    tav+=("$(( (shown - t0) / 1000000 ))")
    t0=$(ms); mpv --no-config --really-quiet --ao=null --frames=1 "$work/short.flv" >/dev/null 2>&1; t1=$(ms)
    mp+=("$(( (t1 - t0) / 1000000 ))")
done
t=$(printf '%s\n' "${tav[@]}" | median); m=$(printf '%s\n' "${mp[@]}" | median)
echo "start to first frame: tavimo ${t} ms, mpv ${m} ms (whole run of --frames=1), ratio $(awk "BEGIN {printf \"%.2f\", $t / $m}")"

# 2. CPU and peak memory over the 30 s clip.
/usr/bin/time -f '%U %S %M' -o "$work/tav.time" timeout -s TERM 32 "$build/app/tavimo" "$work/hd720.flv" >/dev/null 2>&1 || true
/usr/bin/time -f '%U %S %M' -o "$work/mpv.time" mpv --no-config --really-quiet --ao=null "$work/hd720.flv" >/dev/null 2>&1 || true
read -r tu ts tm < <(tail -n 1 "$work/tav.time")
read -r mu ms_ mm < <(tail -n 1 "$work/mpv.time")
awk -v tu="$tu" -v ts="$ts" -v tm="$tm" -v mu="$mu" -v ms="$ms_" -v mm="$mm" 'BEGIN {
    printf "30 s 720p H.264 FLV: tavimo CPU %.1f s, peak %.0f MiB; mpv CPU %.1f s, peak %.0f MiB; ratios CPU %.2f, memory %.2f\n",
        tu + ts, tm / 1024, mu + ms, mm / 1024, (tu + ts) / (mu + ms), tm / mm }'
INNER
xvfb-run -a -s "-screen 0 1920x1080x24" bash "$work/inner.sh" "$build" "$work"
