#!/usr/bin/env bash
# What tavimo-flv keeps of damaged files, and how fast it reads a degenerate one, beside flvmeta when
# it is installed (and beside an older tavimo-flv when one is given, for before/after figures).
#   bench/flv_damage.sh TAVIMO_FLV [OLDER_TAVIMO_FLV]
# 1. A 6 s clip (Sorenson Spark + MP3) gets one flipped bit in one tag header, 80 times (seeded):
#    for each, `fix` writes a copy and its duration is read back. Printed: copies refused, copies
#    shorter than 4.5 s, and the mean seconds kept of 6.
# 2. The same clip followed by 200 MB of zero bytes (tags of type 0 and size 0), and by 200 MB of
#    zero-filled video tags: `check` is timed (wall, CPU, peak memory) and its findings counted.
set -euo pipefail
tools=("$1")
[ $# -ge 2 ] && tools+=("$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=6 -f lavfi -i sine=frequency=440:duration=6 \
    -c:v flv1 -q:v 20 -c:a libmp3lame -ar 22050 -b:a 32k -shortest -f flv "$work/clip.flv"

python3 - "$work" <<'EOF'
import random, struct, sys, os
work = sys.argv[1]
data = open(f"{work}/clip.flv", "rb").read()
tags, pos = [], 13
while pos + 11 <= len(data):
    tags.append(pos)
    pos += 11 + int.from_bytes(data[pos + 1:pos + 4], "big") + 4
rng = random.Random(28)
os.makedirs(f"{work}/damaged")
for i in range(80):
    b = bytearray(data)
    at = rng.choice(tags) + rng.randrange(11)
    b[at] ^= 1 << rng.randrange(8)
    open(f"{work}/damaged/{i:02d}.flv", "wb").write(b)
# Degenerate files: the clip, then 200 MB of zeros or of zero-filled video tags.
with open(f"{work}/zeros.flv", "wb") as f:
    f.write(data)
    f.truncate(len(data) + (200 << 20))
tag = bytes([9, 0, 0, 100, 0, 0, 0, 0, 0, 0, 0]) + bytes(100) + struct.pack(">I", 111)
with open(f"{work}/zerotags.flv", "wb") as f:
    f.write(data)
    f.write(tag * ((200 << 20) // len(tag)))
EOF

duration() { # file: the duration tavimo-flv reads, in seconds
    "${tools[0]}" dump "$1" 2>/dev/null | sed -n 's/^ *"duration": \([0-9.]*\),*$/\1/p' | head -n 1
}
timed() { # output name, command...: "wall CPU peak-KB" of the command (its exit status is not ours)
    local name=$1
    shift
    /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" >"$work/$name" 2>&1 || true
    tail -n 1 "$work/time" | awk '{printf "%6.2f s wall, %6.2f s CPU, %7d KB peak", $1, $2 + $3, $4}'
}

for tool in "${tools[@]}"; do
    echo "== $tool"
    for file in "$work"/damaged/*.flv; do
        if "$tool" fix "$file" "$work/out.flv" >/dev/null 2>&1; then
            echo "$(duration "$work/out.flv")"
        else
            echo refused
        fi
    done | awk '$1 == "refused" { refused++; short++; next }
                { total += $1; if ($1 < 4.5) short++ }
                END { printf "flipped header bit, 80 files: refused %d, kept < 4.5 s %d, mean kept %.2f s of 6\n",
                      refused, short, total / 80 }'
    for name in zeros zerotags; do
        printf '%-9s 200 MB check: %s' "$name" "$(timed report "$tool" check --level info "$work/$name.flv")"
        printf ', %d report lines\n' "$(wc -l <"$work/report")"
    done
done

if command -v flvmeta >/dev/null; then
    echo "== flvmeta"
    for name in zeros zerotags; do
        printf '%-9s 200 MB check: %s\n' "$name" "$(timed report flvmeta --check "$work/$name.flv")"
    done
fi
