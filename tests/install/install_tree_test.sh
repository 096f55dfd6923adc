#!/usr/bin/env bash
# Installs the build into a fresh prefix and checks the tree as a desktop would see it: every file
# in its place, the desktop entry (named by the AppStream id) and the AppStream metainfo valid, the
# icon's PNGs of the sizes they claim, the MIME package well formed, the web and remux modules where
# the player looks for them (MODULE_DIR, relative to the programs' folder), the entry's and the
# metainfo's texts in the languages of the player, the manual pages
# rendering without a warning, and every installed tool answering --version with its licence.
#   install_tree_test.sh BUILD_DIR MODULE_DIR
set -euo pipefail
build=$1
module_dir=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null

fail=0
expect_file() {
    [ -f "$prefix/$1" ] || { echo "missing: $1"; fail=1; }
}
expect_file bin/tavimo
expect_file bin/tavimo-config
expect_file bin/tavimo-flv
expect_file share/applications/org.tavimo.Player.desktop
[ ! -e "$prefix/share/applications/tavimo.desktop" ] || { echo "the old desktop entry is installed"; fail=1; }
expect_file share/doc/tavimo/copyright
expect_file share/doc/tavimo/changelog.Debian.gz
grep -q '^License: GPL-3.0+$' "$prefix/share/doc/tavimo/copyright" || { echo "copyright: licence"; fail=1; }
for page in tavimo tavimo-config tavimo-flv; do
    expect_file "share/man/man1/$page.1.gz"
done
expect_file share/metainfo/org.tavimo.Player.metainfo.xml
expect_file share/mime/packages/tavimo.xml
[ ! -e "$prefix/share/mime/packages/tavimo-playlist.xml" ] || { echo "the old MIME package is installed"; fail=1; }
expect_file share/icons/hicolor/scalable/apps/tavimo.svg
for size in 16 22 24 32 48 64 128 256; do
    png=share/icons/hicolor/${size}x${size}/apps/tavimo.png
    expect_file "$png"
    # The PNG header's width and height, big-endian 32-bit numbers at bytes 16 and 20.
    read -r a b c d e f g h < <(od -An -tu1 -j16 -N8 "$prefix/$png")
    width=$(((a << 24) | (b << 16) | (c << 8) | d))
    height=$(((e << 24) | (f << 16) | (g << 8) | h))
    [ "$width" = "$size" ] && [ "$height" = "$size" ] || { echo "$png is ${width}x${height}, not ${size}x${size}"; fail=1; }
done

module="$prefix/bin/$module_dir/tavimo-web.so"
if [ -f "$module" ]; then
    ! ldd "$module" | grep -q 'not found' || { echo "the web module's libraries"; fail=1; }
    nm -D --defined-only "$module" | grep -qw tavimo_create_web_access || { echo "the web module's factory"; fail=1; }
    readelf -d "$module" | grep -q 'NEEDED.*\[libc\.so\.6\]' || { echo "the web module is not linked against libc"; fail=1; }
else
    echo "missing: bin/$module_dir/tavimo-web.so"
    fail=1
fi
remux="$prefix/bin/$module_dir/tavimo-remux.so"
if [ -f "$remux" ]; then
    ! ldd "$remux" | grep -q 'not found' || { echo "the remux module's libraries"; fail=1; }
    nm -D --defined-only "$remux" | grep -qw tavimo_remux_module || { echo "the remux module's entry"; fail=1; }
else
    echo "missing: bin/$module_dir/tavimo-remux.so"
    fail=1
fi
# The player itself links no network library and no libavformat: those are the modules'.
! ldd "$prefix/bin/tavimo" | grep -q 'libQt6Network' || { echo "the player links Qt Network"; fail=1; }
! ldd "$prefix/bin/tavimo" | grep -q 'libavformat' || { echo "the player links libavformat"; fail=1; }

entry="$prefix/share/applications/org.tavimo.Player.desktop"
desktop-file-validate "$entry" || fail=1
appstreamcli validate --pedantic --no-net "$prefix/share/metainfo/org.tavimo.Player.metainfo.xml" || fail=1
grep -q '<launchable type="desktop-id">org.tavimo.Player.desktop</launchable>' \
    "$prefix/share/metainfo/org.tavimo.Player.metainfo.xml" || { echo "metainfo: launchable"; fail=1; }
grep -q '<project_license>GPL-3.0-or-later</project_license>' \
    "$prefix/share/metainfo/org.tavimo.Player.metainfo.xml" || { echo "metainfo: licence"; fail=1; }
grep -q '^Exec=tavimo %U$' "$entry" || { echo "Exec line"; fail=1; }
grep -q 'application/x-tavimo-playlist' "$entry" || { echo "playlist type"; fail=1; }
! grep -q '^MimeType=.*audio/mpeg;' "$entry" || { echo "the entry claims MP3 files"; fail=1; }
# Name, GenericName and Comment in each language a language file stands for, and the metainfo's
# summary; the validators above have read them all.
metainfo="$prefix/share/metainfo/org.tavimo.Player.metainfo.xml"
for locale in ar bg cs de es fr gl hr hu it pl pt_BR ru sl tr zh_CN zh_TW; do
    for key in Name GenericName Comment; do
        grep -q "^$key\[$locale\]=." "$entry" || { echo "desktop entry: no $key[$locale]"; fail=1; }
    done
    grep -q "<summary xml:lang=\"$locale\">" "$metainfo" || { echo "metainfo: no summary in $locale"; fail=1; }
done
grep -q '^Name\[de\]=Kostenloser FLV-Player Tavimo$' "$entry" || { echo "desktop entry: German name"; fail=1; }
grep -q '^GenericName\[zh_CN\]=视频播放器$' "$entry" || { echo "desktop entry: Chinese generic name"; fail=1; }

# Each manual page renders without a warning, and names its own tool.
for page in tavimo tavimo-config tavimo-flv; do
    file="$prefix/share/man/man1/$page.1.gz"
    [ -f "$file" ] || continue
    if command -v groff >/dev/null; then
        warnings=$(gzip -dc "$file" | groff -man -Tutf8 -ww -z 2>&1)
        [ -z "$warnings" ] || { echo "$page.1: $warnings"; fail=1; }
        gzip -dc "$file" | groff -man -Tutf8 -P-cbou 2>/dev/null | grep -q "^NAME" || { echo "$page.1 renders no NAME"; fail=1; }
    fi
    if command -v man >/dev/null; then
        warnings=$(MANWIDTH=80 man --warnings -l "$file" 2>&1 >/dev/null)
        [ -z "$warnings" ] || { echo "man -l $page.1: $warnings"; fail=1; }
        MANWIDTH=80 man -l "$file" 2>/dev/null | grep -Eq "^ *$page +- " || { echo "$page.1 names another tool"; fail=1; }
    fi
done

# The MIME package compiles, and a .tvpl file is a playlist to it.
mkdir -p "$prefix/mime-check/mime/packages"
cp "$prefix/share/mime/packages/tavimo.xml" "$prefix/mime-check/mime/packages/"
# (It notes that the folder is not on the search path; that is meant.)
update-mime-database "$prefix/mime-check/mime" 2>/dev/null || fail=1
grep -q '^application/x-tavimo-playlist:\*\.tvpl$' "$prefix/mime-check/mime/globs" || { echo "tvpl glob"; fail=1; }
# The four extensions the shared database has no name for.
for glob in 'video/mpeg:\*\.m1v' 'audio/mp2:\*\.mpa' 'video/x-ms-dvr:\*\.dvr-ms' 'video/quicktime:\*\.hdmov'; do
    grep -q "^$glob\$" "$prefix/mime-check/mime/globs" || { echo "glob $glob"; fail=1; }
done

version=$(env -u DISPLAY -u WAYLAND_DISPLAY "$prefix/bin/tavimo" --version)
case "$version" in
    "Tavimo Free FLV Player "[0-9]*) ;;
    *) echo "installed tavimo --version says: $version"; fail=1 ;;
esac
# Every tool names itself, its version and its licence, on standard output with status 0.
for tool in tavimo tavimo-config tavimo-flv; do
    for option in --version -V; do
        out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$prefix/bin/$tool" "$option" 2>&1) || { echo "$tool $option fails"; fail=1; }
        case "$out" in
            *Tavimo\ Free\ FLV\ Player*[0-9].[0-9]*GPL-3.0-or-later*) ;;
            *) echo "$tool $option says: $out"; fail=1 ;;
        esac
    done
done

[ "$fail" -eq 0 ] && echo "install tree OK"
exit "$fail"
