#!/usr/bin/env bash
# Playback figures against the mpv command line, side by side in one run, under Xvfb with a window
# manager, on the same files, runs interleaved, medians. mpv is measured with its cheapest output
# here (--vo=x11) and, for reference, its default output (OpenGL on a software rasteriser when
# there is no graphics card). Both use the same audio outputs.
#   1. Start to first frame, on a short FLV and a short MP4: from just before the process starts
#      to the moment the program says its first frame is shown (Tavimo's bench_first_frame reads
#      its clock there; mpv's script writes a line when playback has started, the line is stamped
#      when it arrives). Each program then quits; the whole runs are printed too. Tavimo's
#      start-up breakdown (marks from TAVIMO_STARTUP_TRACE) follows.
#   2. Start to the first shown window, against a bare Qt window in a program that links Qt Widgets
#      alone, and in the player's own executable (bench_startup).
#   3. The idle window with nothing open: resident memory and threads.
#   4. A 30 s 720p H.264 FLV played to its end: CPU time, peak memory, and libmpv's dropped and
#      delayed frame counts.
# Figures only; nothing is asserted. Run it on a quiet machine.
# Usage: bench/playback.sh [BUILD_DIR]   (default build-test; RUNS=5 PLAY_RUNS=5 by default)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build-test}" && pwd)
"$root/scripts/deps.sh" bench
for program in app/tavimo bench/bench_first_frame bench/bench_startup; do
    [ -x "$build/$program" ] || { echo "missing: $build/$program (build first)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ffmpeg -v error -y -f lavfi -i testsrc=size=640x360:rate=25:duration=10 -f lavfi -i sine=duration=10 \
    -c:v flv1 -c:a libmp3lame -shortest "$work/short.flv"
ffmpeg -v error -y -f lavfi -i testsrc=size=640x360:rate=25:duration=10 -f lavfi -i sine=duration=10 \
    -c:v libx264 -preset veryfast -c:a aac -shortest "$work/short.mp4"
ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30:duration=30 -f lavfi -i sine=duration=30 \
    -c:v libx264 -preset veryfast -c:a aac -shortest "$work/hd720.flv"
# mpv says when its first frame is shown (the playback-restart event follows the first frame's
# display), and quits.
cat > "$work/first.lua" <<'LUA'
local said = false
mp.register_event("playback-restart", function()
    if said then return end
    said = true
    io.stdout:write("shown\n")
    io.stdout:flush()
    mp.command("quit")
end)
LUA
# mpv prints the same counters as bench_play when a file is unloaded.
cat > "$work/counts.lua" <<'LUA'
mp.add_hook("on_unload", 50, function()
    io.stdout:write(string.format("frame-drop-count %s  decoder-frame-drop-count %s  vo-delayed-frame-count %s\n",
        mp.get_property("frame-drop-count", "?"), mp.get_property("decoder-frame-drop-count", "?"),
        mp.get_property("vo-delayed-frame-count", "?")))
end)
LUA
mkdir -p "$work/home"
: > "$work/home/configuration" # a later run: no first-run questions

export TAVIMO_HOME="$work/home" XDG_DATA_HOME="$work/xdg-data" XDG_CONFIG_HOME="$work/xdg-config"
export RUNS="${RUNS:-5}" PLAY_RUNS="${PLAY_RUNS:-5}"
cat > "$work/inner.sh" <<'INNER'
set -euo pipefail
build=$1
work=$2
openbox >/dev/null 2>&1 &
sleep 1
audio=--ao=pipewire,pulse,alsa
# mpv at its lightest: no configuration, no terminal, none of its built-in scripts.
lean=(--no-config --no-terminal --osc=no --ytdl=no --load-stats-overlay=no --load-osd-console=no --load-auto-profiles=no)
mpvx11=(mpv "${lean[@]}" --vo=x11 "$audio")
mpvdefault=(mpv "${lean[@]}" "$audio")
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
ms_since() { echo $(( ($(date +%s%N) - $1) / 1000000 )); }

# 1. Start to first frame.
# Runs mpv with the first-frame script; prints "<ms to first frame> <ms whole run>".
mpv_first() {
    local t0 shown
    t0=$(date +%s%N)
    shown=$("$@" --script="$work/first.lua" "$work/$file" 2>/dev/null | { read -r _ && date +%s%N; cat >/dev/null; } || true)
    echo "$(( (shown - t0) / 1000000 )) $(ms_since "$t0")"
}
for file in short.flv short.mp4; do
    tav=(); tavall=(); x11=(); x11all=(); def=(); defall=()
    : > "$work/breakdown.txt"
    for i in $(seq "$RUNS"); do
        rm -f "$work/trace.txt"
        t0=$(date +%s%N)
        echo "$t0 process started" > "$work/trace.txt"
        shown=$(TAVIMO_STARTUP_TRACE="$work/trace.txt" "$build/bench/bench_first_frame" "$work/$file" 2>/dev/null | tail -n 1)
        tavall+=("$(ms_since "$t0")")
        tav+=("$(( (shown - t0) / 1000000 ))")
        awk 'NR == 1 {t0 = $1; p = $1} NR > 1 {name = substr($0, index($0, $2)); printf "%s\t%.1f\n", name, ($1 - p) / 1e6; p = $1}' \
            "$work/trace.txt" >> "$work/breakdown.txt"
        read -r first whole < <(mpv_first "${mpvx11[@]}"); x11+=("$first"); x11all+=("$whole")
        read -r first whole < <(mpv_first "${mpvdefault[@]}"); def+=("$first"); defall+=("$whole")
    done
    m() { printf '%s\n' "$@" | median; }
    t=$(m "${tav[@]}"); x=$(m "${x11[@]}"); d=$(m "${def[@]}")
    echo "start to first frame, $file (median of $RUNS):"
    echo "  tavimo $t ms   mpv --vo=x11 $x ms   mpv default output $d ms"
    echo "  ratio tavimo / mpv --vo=x11 $(ratio "$t" "$x")   (tavimo / mpv default $(ratio "$t" "$d"))"
    echo "  whole runs, quitting after the first frame: tavimo $(m "${tavall[@]}") ms   mpv --vo=x11 $(m "${x11all[@]}") ms   mpv default $(m "${defall[@]}") ms"
    if [ "$(wc -l < "$work/breakdown.txt")" -gt 0 ]; then
        echo "  tavimo's start-up breakdown (median ms since the previous mark):"
        cut -f1 "$work/breakdown.txt" | awk '!seen[$0]++' | while IFS= read -r mark; do
            value=$(awk -F'\t' -v m="$mark" '$1 == m {print $2}' "$work/breakdown.txt" | median)
            printf '    %-28s %7.1f\n' "$mark" "$value"
        done
    fi
done

# 2. Start to the first shown window.
echo "start to first shown window:"
"$build/bench/bench_startup" | sed 's/^/  /'

# 3. The idle window.
idle() {
    "$@" >/dev/null 2>&1 &
    local pid=$!
    sleep 3
    awk '/^VmRSS/ {rss = $2} /^Threads/ {threads = $2} END {printf "%.0f MiB, %d threads", rss / 1024, threads}' "/proc/$pid/status"
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}
echo "idle window, nothing open:"
echo "  tavimo $(idle "$build/app/tavimo")"
echo "  mpv --idle --force-window --vo=x11 $(idle "${mpvx11[@]}" --idle --force-window)"

# 4. 30 s of 720p H.264 FLV, to its end.
play_tavimo() {
    if [ -x "$build/bench/bench_play" ]; then
        /usr/bin/time -f '%U %S %M' -o "$work/time.txt" "$build/bench/bench_play" "$work/hd720.flv" 2>/dev/null
    else # an older build: no counts, stopped after the clip's length
        /usr/bin/time -f '%U %S %M' -o "$work/time.txt" timeout -s TERM 32 "$build/app/tavimo" "$work/hd720.flv" >/dev/null 2>&1 || true
        echo "(no counts in this build)"
    fi
}
play_mpv() {
    /usr/bin/time -f '%U %S %M' -o "$work/time.txt" "$@" --script="$work/counts.lua" "$work/hd720.flv" 2>/dev/null || true
}
summary() { # name, file of lines "cpu_s peak_kib counts..."
    local cpu mem runs counts
    cpu=$(awk '{print $1}' "$2" | median); mem=$(awk '{print $2}' "$2" | median)
    runs=$(awk '{printf "%s%.1f", (NR > 1 ? " " : ""), $1}' "$2")
    # Every run's counts, summed: a frame dropped in any run shows.
    counts=$(awk '{for (i = 3; i < NF; i += 2) {name[i] = $i; sum[i] += $(i + 1)}}
        END {for (i = 3; i in name; i += 2) printf "%s%s %d", (i > 3 ? "  " : ""), name[i], sum[i]}' "$2")
    printf '  %-30s CPU %5.1f s (runs: %s)   peak %4.0f MiB\n' "$1" "$cpu" "$runs" "$(awk "BEGIN {print $mem / 1024}")"
    printf '  %-30s summed over the runs: %s\n' "" "$counts"
}
: > "$work/tav.txt"; : > "$work/x11.txt"
for i in $(seq "$PLAY_RUNS"); do
    counts=$(play_tavimo | tail -n 1); read -r u s m < <(tail -n 1 "$work/time.txt")
    echo "$(awk "BEGIN {print $u + $s}") $m $counts" >> "$work/tav.txt"
    counts=$(play_mpv "${mpvx11[@]}" | tail -n 1); read -r u s m < <(tail -n 1 "$work/time.txt")
    echo "$(awk "BEGIN {print $u + $s}") $m $counts" >> "$work/x11.txt"
done
counts=$(play_mpv "${mpvdefault[@]}" | tail -n 1); read -r u s m < <(tail -n 1 "$work/time.txt")
echo "$(awk "BEGIN {print $u + $s}") $m $counts" > "$work/def.txt"
echo "30 s 720p H.264 FLV played to its end (median of $PLAY_RUNS):"
summary tavimo "$work/tav.txt"
summary "mpv --vo=x11" "$work/x11.txt"
summary "mpv default output (one run)" "$work/def.txt"
tc=$(awk '{print $1}' "$work/tav.txt" | median); xc=$(awk '{print $1}' "$work/x11.txt" | median)
tm=$(awk '{print $2}' "$work/tav.txt" | median); xm=$(awk '{print $2}' "$work/x11.txt" | median)
echo "  ratios tavimo / mpv --vo=x11: CPU $(ratio "$tc" "$xc"), peak memory $(ratio "$tm" "$xm")"
INNER
# With a session bus of its own, as on a desktop: without one, the toolkit's accessibility bridge
# tries to start a bus at the player's first label, which no desktop run pays.
xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session bash "$work/inner.sh" "$build" "$work"
