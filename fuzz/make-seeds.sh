#!/usr/bin/env bash
# Makes the seed corpus of every fuzz target in fuzz/seeds/<target>/ from real files of the tree,
# from files the project's own tools write and from FLV files made by ffmpeg. Each seed is a few KB
# at most. The seeds are kept in the repository; run this again only to renew them:
#   fuzz/make-seeds.sh BUILD_DIR     (a build folder holding settings/tavimo-config and
#                                     tests/remux/tavimo-test-eflv)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:?usage: $0 BUILD_DIR}
tool="$build/settings/tavimo-config"
[ -x "$tool" ] || { echo "no $tool: build the tavimo-config target first" >&2; exit 1; }
seeds="$root/fuzz/seeds"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# What the fuzzers found (files named found-*) cannot be made again: kept through the renewal.
mkdir -p "$work/found"
[ -d "$seeds" ] && (cd "$seeds" && find . -name 'found-*' -exec cp --parents {} "$work/found" \;)
# The push parser's and the recorder's seeds are written by hand (chunkings and cut points chosen
# for them), not made here: kept whole.
for kept in flv_push flv_recorder; do
    [ -d "$seeds/$kept" ] && cp -r "$seeds/$kept" "$work/found/"
done
rm -rf "$seeds"
mkdir -p "$seeds"/{flv_metadata,flv_scan,flv_resync,flv_repair,flv_remux,flv_transmux,ini,lha_member,lh5_roundtrip,config_decode,tvpl,language,update_info,invoke}

# Only the first KB of an FLV matters to the metadata reader: its header and onMetaData come first.
flv() { # name, ffmpeg arguments...
    local name=$1
    shift
    ffmpeg -v error -y "$@" -t 0.2 -f flv "$work/$name.flv"
    head -c 1024 "$work/$name.flv" >"$seeds/flv_metadata/$name.flv"
}
flv video -f lavfi -i testsrc=size=32x24:rate=5 -c:v flv1 -metadata title="Seed clip" -metadata comment="a b=c"
flv audio -f lavfi -i sine=frequency=440:sample_rate=11025 -c:a pcm_s16le
flv both -f lavfi -i testsrc=size=16x16:rate=5 -f lavfi -i sine=sample_rate=11025 -c:v flv1 -c:a adpcm_swf
# No metadata before the first video tag.
ffmpeg -v error -y -f lavfi -i testsrc=size=16x16:rate=5 -t 0.2 -c:v flv1 -flvflags no_metadata -f flv "$work/bare.flv"
head -c 512 "$work/bare.flv" >"$seeds/flv_metadata/no-metadata.flv"
# The scanner reads the same files to their (cut) ends.
cp "$seeds"/flv_metadata/* "$seeds/flv_scan/"
# Whole small files damaged the ways files get damaged, for resynchronising and repairing: a tag
# header's DataSize flipped, huge or zero (also on onMetaData), a block zeroed across tags, a video
# body zeroed from its start, and long tails of zero bytes or of zero-filled video tags.
tag_at() { # file, index: where that tag starts
    local file=$1 pos=13 i size
    for ((i = 0; i < $2; i++)); do
        size=$(od -An -tu1 -j $((pos + 1)) -N3 "$file" | awk '{print $1 * 65536 + $2 * 256 + $3}')
        pos=$((pos + 11 + size + 4))
    done
    echo "$pos"
}
poke() { # file, offset, printf bytes
    printf "$3" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
ffmpeg -v error -y -f lavfi -i testsrc=size=16x16:rate=10 -f lavfi -i sine=sample_rate=11025 -t 1 -c:v flv1 \
    -c:a adpcm_swf -f flv "$work/whole.flv"
damaged() { # name, damage command...
    local name=$1
    shift
    cp "$work/whole.flv" "$work/$name.flv"
    "$@" "$work/$name.flv"
    cp "$work/$name.flv" "$seeds/flv_resync/$name.flv"
    cp "$work/$name.flv" "$seeds/flv_repair/$name.flv"
}
flipped_size() { poke "$1" $(($(tag_at "$1" 4) + 2)) '\x7f'; }
huge_size() { poke "$1" $(($(tag_at "$1" 4) + 1)) '\xff\xff\xff'; }
zero_size() { poke "$1" $(($(tag_at "$1" 4) + 1)) '\x00\x00\x00'; }
huge_metadata() { poke "$1" 14 '\xff\xff\xf0'; }
zeroed_block() { dd if=/dev/zero of="$1" bs=1 seek=$(($(tag_at "$1" 3) + 20)) count=300 conv=notrunc status=none; }
zeroed_bodies() {
    local i at
    for i in 1 2 3 4; do
        at=$(tag_at "$1" $i)
        [ "$(od -An -tu1 -j "$at" -N1 "$1" | tr -d ' ')" = 9 ] && poke "$1" $((at + 11)) '\x00\x00\x00\x00'
    done
}
zero_tail() { head -c 2000 /dev/zero >>"$1"; }
zero_tags() {
    local i
    for ((i = 0; i < 20; i++)); do
        printf '\x09\x00\x00\x10\x00\x01\x00\x00\x00\x00\x00' >>"$1"
        head -c 16 /dev/zero >>"$1"
        printf '\x00\x00\x00\x1b' >>"$1"
    done
}
damaged clean true
damaged flipped-size flipped_size
damaged huge-size huge_size
damaged zero-size zero_size
damaged huge-metadata huge_metadata
damaged zeroed-block zeroed_block
damaged zeroed-bodies zeroed_bodies
damaged zero-tail zero_tail
damaged zero-tags zero_tags
# And Enhanced FLV as recorders write it, wrapped by the tests' own writer: HEVC (also under the
# legacy id 12, in multitrack and ModEx packets), AV1 and VP9, with AAC and Opus, and a file of
# several tracks.
eflv="$build/tests/remux/tavimo-test-eflv"
if [ -x "$eflv" ]; then
    encode() { # name, ffmpeg arguments...
        local name=$1
        shift
        ffmpeg -v error -y -f lavfi -i testsrc=size=64x64:rate=5 -f lavfi -i sine=sample_rate=48000 "$@" -t 0.4 \
            "$work/$name.mp4"
    }
    encode hevc -c:v libx265 -x265-params log-level=error -c:a aac
    encode av1 -c:v libsvtav1 -preset 12 -c:a aac
    encode vp9 -c:v libvpx-vp9 -deadline realtime -c:a libopus
    encode h264-mono -c:v libx264 -c:a aac -ac 1
    eseed() { # name, encode, options...
        local name=$1 encode=$2
        shift 2
        "$eflv" "$@" "$work/$name.flv" "$work/$encode.mp4" && head -c 4096 "$work/$name.flv" >"$seeds/flv_scan/$name.flv"
    }
    eseed enhanced-hevc hevc
    eseed enhanced-hevc-id12 hevc --legacy-hevc
    eseed enhanced-multitrack hevc --multitrack --ex-audio --modex
    eseed enhanced-modex hevc --modex --start 16777000 --wrap24
    eseed enhanced-av1 av1
    eseed enhanced-vp9-opus vp9
    # Two video tracks (HEVC and H.264) and two audio tracks in OneTrack, ManyTracks and
    # ManyTracksManyCodecs packets.
    "$eflv" --tracks "$work/enhanced-tracks.flv" "$work/hevc.mp4" "$work/h264-mono.mp4" &&
        head -c 4096 "$work/enhanced-tracks.flv" >"$seeds/flv_scan/enhanced-tracks.flv"
    # The remuxer takes the same, and the plain ones it is asked about as well.
    cp "$seeds"/flv_scan/* "$seeds/flv_remux/"
    # The streaming transmux takes whole files (so that its Matroska is checked), tiny ones, each
    # behind the byte that chooses its chunking: 5 feeds one to three bytes at a time.
    tiny() { # name, ffmpeg arguments...
        local name=$1
        shift
        ffmpeg -v error -y -f lavfi -i testsrc=size=32x32:rate=5 -f lavfi -i sine=sample_rate=8000 "$@" -b:a 8k \
            -t 0.6 "$work/tiny-$name.mp4"
    }
    tiny hevc -c:v libx265 -x265-params log-level=error -c:a aac
    tiny vp9 -c:v libvpx-vp9 -deadline realtime -c:a libopus
    tiny h264 -c:v libx264 -c:a aac -ac 1
    tseed() { # name, chunking byte, encode, options...
        local name=$1 chunking=$2 encode=$3
        shift 3
        "$eflv" "$@" "$work/t-$name.flv" "$work/tiny-$encode.mp4" &&
            { printf "\\x$chunking"; cat "$work/t-$name.flv"; } >"$seeds/flv_transmux/$name.bin"
    }
    tseed hevc 01 hevc
    tseed hevc-id12 05 hevc --legacy-hevc
    tseed multitrack-modex 07 hevc --multitrack --ex-audio --modex
    tseed vp9-opus 02 vp9 --ex-audio
    tseed two-copies 05 hevc --copies 2
    tseed no-metadata 03 h264 --no-metadata
    "$eflv" --tracks "$work/t-tracks.flv" "$work/tiny-hevc.mp4" "$work/tiny-h264.mp4" &&
        { printf '\x0b'; cat "$work/t-tracks.flv"; } >"$seeds/flv_transmux/tracks.bin"
    ffmpeg -v error -y -f lavfi -i testsrc=size=32x32:rate=5 -f lavfi -i sine=sample_rate=8000 -c:v libx264 \
        -c:a aac -b:a 8k -t 0.6 -f flv "$work/t-legacy.flv"
    { printf '\x04'; cat "$work/t-legacy.flv"; } >"$seeds/flv_transmux/legacy.bin"
    # And damage: the first tags zeroed, the tail cut.
    { printf '\x05'; head -c 13 "$work/t-hevc.flv"; head -c 300 /dev/zero; tail -c +314 "$work/t-hevc.flv"; } \
        >"$seeds/flv_transmux/zeroed-head.bin"
    { printf '\x09'; head -c 3000 "$work/t-hevc.flv"; } >"$seeds/flv_transmux/cut.bin"
else
    echo "no $eflv: Enhanced FLV seeds left out (build the tavimo-test-eflv target)" >&2
fi

# Requests to the FLV movie, as the host writes them and with character references.
printf '<invoke name="netstream_play"><arguments><string>C:\\clip &amp; more.flv</string></arguments></invoke>' >"$seeds/invoke/play"
printf '<invoke name="netstream_time"></invoke>' >"$seeds/invoke/time"
printf '<invoke name="netstream_seek"><arguments><number>12.5</number><true/></arguments></invoke>' >"$seeds/invoke/seek"
printf '<invoke name="x&#x41;&#65;&lt;"><arguments><string/></arguments></invoke>' >"$seeds/invoke/references"

# INI texts: the head of a language file, a configuration and a playlist.
head -c 2048 "$root/resources/languages/lan_English.txt" >"$seeds/ini/language-head.txt"
printf '[general]\r\nCurrentLanguage=English\r\nSkin_Name=spCompressedStoredSkin6\r\n  Volume = 80 \r\n\r\n[playlist]\r\ncreated=1\r\n; comment\r\nno equals sign\r\n[GENERAL]\r\nvolume=1\r\n' >"$seeds/ini/configuration.ini"
printf 'before=any section\n[a]\nk=1\rk=2\r\n[ b ]\n=empty key\nK=3\n[]\n[x\n' >"$seeds/ini/edges.ini"
# Two keys that differ only in the case of a Latin-1 letter: two names, however they are read.
printf '[]\n\xc2=\n\xe2==' >"$seeds/ini/two-keys-one-name.ini"

# .tvpl files: one as the program writes it, one edited by hand.
printf '[type]\r\ntype=playlist\r\nversion=1\r\n[options]\r\nshuffle=0\r\nrepeat=1\r\nautoplay=1\r\nstartfullscreen=0\r\nrememberplayerposition=1\r\nrememberaudio=0\r\n[general]\r\nlastfile=/home/user/Videos/b c.flv\r\nfilescount=2\r\n[playerwindow]\r\ntop=-20\r\nleft=10\r\nheight=480\r\nwidth=640\r\nvolume=75\r\nmute=1\r\n[files]\r\n0=/home/user/Videos/a.flv\r\n1=/home/user/Videos/b c.flv\r\n' >"$seeds/tvpl/saved.tvpl"
printf ' ; by hand\n[FILES]\n  5 = /v/five.flv  \n2=/v/two.flv\r9=/v/nine.flv\n[options]\nshuffle=0x1\nrepeat=$0\n[general]\nLastFile=/V/TWO.FLV\n' >"$seeds/tvpl/edited.tvpl"

# Language files of three code pages, whole (each a few KB).
for name in English Russian Turkish; do
    cp "$root/resources/languages/lan_$name.txt" "$seeds/language/lan_$name.txt"
done

# LHA members as the configuration stores them: compressed (-lh5-) and stored (-lh0-).
"$tool" lha-pack <"$seeds/ini/configuration.ini" >"$seeds/lha_member/lh5.lzh"
head -c 300 /dev/urandom >"$work/random"
"$tool" lha-pack <"$work/random" >"$seeds/lha_member/lh0.lzh"
: | "$tool" lha-pack >"$seeds/lha_member/empty.lzh"

# Raw bytes to pack and unpack: text, a language file's head, random bytes.
cp "$seeds/ini/configuration.ini" "$seeds/lh5_roundtrip/configuration.ini"
head -c 3000 "$root/resources/languages/lan_Russian.txt" >"$seeds/lh5_roundtrip/language-head.txt"
cp "$work/random" "$seeds/lh5_roundtrip/random.bin"

# Configuration files written by the configuration tool under the build's password.
"$tool" write "$seeds/config_decode/configuration" <"$seeds/ini/configuration.ini"
: | "$tool" write "$seeds/config_decode/empty"
"$tool" write "$seeds/config_decode/language" <"$seeds/ini/language-head.txt"

# Update information files; the first two lines also serve as two versions to compare.
printf '2.3.0.10\n2.3.0.9\n#version=2.3.0.10\n#url1=http://www.tavimo.example/update/urls.txt\n#url2=http://x.example/files/.hidden\n#message={A newer version.\r\nSee the web site.}\n#method=1\n' >"$seeds/update_info/update.inf"
printf '1.a.3\n1.10.3\n#VERSION = 1.a.3\n#url=ftp://x.example/%%2E%%2Eurls.txt\n#url0=x\n#message={unclosed\n' >"$seeds/update_info/odd.inf"

cp -r "$work/found/." "$seeds/"
du -ab "$seeds" | sort -k2
