#!/usr/bin/env bash
# Makes the Debian package from the build and checks it as Debian's own checker does, at its
# default level: no error and no warning (a changelog where Debian looks for it, every shared
# object linked against the libraries it runs on...). The build flags of a test build are not a
# package's (scripts/package.sh builds with dpkg-buildflags), but lintian only notes those.
#   package_test.sh BUILD_DIR
set -euo pipefail
build=$1
for tool in cpack lintian dpkg-shlibdeps; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed (scripts/deps.sh test)"; exit 1; }
done
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >/dev/null
deb=$(ls "$out"/tavimo_*.deb)
fail=0
version=$(dpkg-deb -f "$deb" Version)
case "$version" in
    *-[0-9]*) ;;
    *) echo "the package's version $version has no Debian revision"; fail=1 ;;
esac
dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$out" ./usr/share/doc/tavimo/changelog.Debian.gz
head=$(gzip -dc "$out/usr/share/doc/tavimo/changelog.Debian.gz" | head -n 1)
[ "$head" = "tavimo ($version) unstable; urgency=medium" ] || { echo "changelog starts: $head"; fail=1; }
# (lintian notes on standard error that it runs as root, when it does.)
lintian --fail-on error,warning "$deb" 2>/dev/null || { lintian "$deb" 2>/dev/null; fail=1; }
[ "$fail" -eq 0 ] && echo "package OK"
exit "$fail"
