# `cpack -G DEB` in a build folder makes tavimo_VERSION-1_amd64.deb from the install tree (see
# Install.cmake), installed under /usr. scripts/package.sh builds it with Debian's own build flags
# (TAVIMO_DEBIAN_BUILD_FLAGS) and checks it with lintian. The dependencies are computed from the binaries by
# dpkg-shlibdeps (package dpkg-dev). The desktop and MIME caches need no maintainer scripts: the
# triggers of desktop-file-utils and shared-mime-info rebuild them when the package's files land
# in /usr/share/applications and /usr/share/mime/packages. The package makes itself no one's
# default program: it lists its types in the desktop entry, and the user's choice stays the user's.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavimo)
set(CPACK_PACKAGE_VENDOR Tavimo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "video player for FLV files and HTTP FLV streams")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "Tavimo <maintainers@tavimo.example>")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

# VERSION-1: the program's version and the package's revision, whose changelog is Debian's
# changelog.Debian.gz (see Install.cmake).
set(CPACK_DEBIAN_PACKAGE_RELEASE ${TAVIMO_DEBIAN_RELEASE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # tavimo_VERSION-1_ARCH.deb
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://www.tavimo.example/)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# (dpkg-shlibdeps reads every ELF file of the package, so the web and remux modules, loaded at run
# time, bring their own libraries' packages too.)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
# libmpv is not linked but loaded on first use (dlopen of libmpv.so.MAJOR, the major of the headers
# built against), so dpkg-shlibdeps cannot see it: its package is named here.
string(REGEX MATCH "^[0-9]+" TAVIMO_MPV_MAJOR "${MPV_VERSION}")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libmpv${TAVIMO_MPV_MAJOR}")
# What the player runs but does not link: the tools that rebuild the desktop's caches after a file
# association.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "desktop-file-utils, shared-mime-info")
# The summary above is its first line; the lines stay under 80 characters, as Debian's tools want.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Tavimo Free FLV Player is a small desktop video player built with Qt 6 and
libmpv. Its first job is Flash Video: local .flv files and FLV streams by
HTTP address, with the buffer's fill and the reason of a failure shown in the
video area. It also plays the common video formats, keeps a playlist, takes
snapshots and comes with several skins.

The package also holds tavimo-flv, which checks, dumps and repairs FLV files,
and tavimo-config, which reads and writes the player's settings.")

include(CPack)
