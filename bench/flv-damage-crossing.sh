#!/bin/sh
# How fast `check`, `fix` and `remux` cross a long damaged stretch: an FLV made by ffmpeg with a
# sparse hole of zeros (5 GiB by default, no disk used) after its first half. Prints seconds each.
# Usage: bench/flv-damage-crossing.sh BUILD_DIR [GiB]
set -eu
build=${1:?build directory}
gib=${2:-5}
tool="$build/tools/tavimo-flv"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=25:duration=20 -f lavfi -i sine=duration=20 \
    -c:v flv1 -c:a libmp3lame -f flv "$work/clean.flv"
size=$(stat -c %s "$work/clean.flv")
half=$((size / 2))
head -c "$half" "$work/clean.flv" > "$work/damaged.flv"
truncate -s $((half + gib * 1024 * 1024 * 1024)) "$work/damaged.flv"
tail -c $((size - half)) "$work/clean.flv" >> "$work/damaged.flv"
for run in "check $work/damaged.flv" "fix $work/damaged.flv $work/fixed.flv" \
    "remux $work/damaged.flv $work/copy.mkv"; do
    start=$(date +%s.%N)
    "$tool" $run > /dev/null 2>&1 || true
    end=$(date +%s.%N)
    printf '%-6s %s GiB of damage: %.2f s\n' "${run%% *}" "$gib" "$(echo "$end - $start" | bc)"
done
