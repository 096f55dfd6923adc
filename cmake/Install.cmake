# What `cmake --install BUILD --prefix PREFIX` puts in place: the player, tavimo-config and
# tavimo-flv with their manual pages, the player's web and remux modules, the desktop entry, the
# AppStream metainfo, the MIME package, the icon as SVG and PNG, the changelog and the copyright
# file.

set(TAVIMO_ICON_SIZES 16 22 24 32 48 64 128 256)
set(TAVIMO_ICON_DIR ${CMAKE_BINARY_DIR}/icons/hicolor)
set(TAVIMO_ICON_STAMP ${CMAKE_BINARY_DIR}/icons/rendered.stamp)
add_custom_command(OUTPUT ${TAVIMO_ICON_STAMP}
    COMMAND tavimo-icon-render ${PROJECT_SOURCE_DIR}/resources/icons/tavimo.svg ${TAVIMO_ICON_DIR} ${TAVIMO_ICON_SIZES}
    COMMAND ${CMAKE_COMMAND} -E touch ${TAVIMO_ICON_STAMP}
    DEPENDS tavimo-icon-render ${PROJECT_SOURCE_DIR}/resources/icons/tavimo.svg
    COMMENT "Drawing the program icon's PNG sizes")
add_custom_target(tavimo_icons ALL DEPENDS ${TAVIMO_ICON_STAMP})

install(TARGETS tavimo tavimo-config tavimo-flv RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The web and remux modules, in the program's own folder under the library folder, where the
# installed player looks for them relative to itself (see the root CMakeLists.txt).
install(TARGETS tavimo-web tavimo-remux LIBRARY DESTINATION ${TAVIMO_MODULE_INSTALL_DIR})
# The entry's id is the AppStream id, as software centres expect. The three are made at build time
# (see integration/CMakeLists.txt).
install(FILES ${TAVIMO_DESKTOP_DIR}/org.tavimo.Player.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${TAVIMO_DESKTOP_DIR}/org.tavimo.Player.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${TAVIMO_DESKTOP_DIR}/tavimo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)
install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/tavimo.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size ${TAVIMO_ICON_SIZES})
    install(FILES ${TAVIMO_ICON_DIR}/${size}x${size}/apps/tavimo.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

# The manual pages, compressed as Debian's man finds them (and its packaging checks want them).
find_program(TAVIMO_GZIP gzip)
set(TAVIMO_MAN_PAGES tavimo tavimo-config tavimo-flv)
foreach(page ${TAVIMO_MAN_PAGES})
    set(source ${PROJECT_SOURCE_DIR}/resources/man/${page}.1)
    if(TAVIMO_GZIP)
        set(target ${CMAKE_BINARY_DIR}/man/${page}.1.gz)
        add_custom_command(OUTPUT ${target}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
            COMMAND ${TAVIMO_GZIP} -9 -n -c ${source} > ${target}
            DEPENDS ${source}
            COMMENT "Compressing the manual page ${page}.1")
    else()
        set(target ${source})
    endif()
    list(APPEND TAVIMO_MAN_FILES ${target})
endforeach()
add_custom_target(tavimo_man_pages ALL DEPENDS ${TAVIMO_MAN_FILES})
install(FILES ${TAVIMO_MAN_FILES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The package's changelog, where Debian's tools look for it, compressed as they want it (the
# package's version is the program's with a Debian revision, see Package.cmake).
set(TAVIMO_DEBIAN_RELEASE 1)
configure_file(${PROJECT_SOURCE_DIR}/resources/debian/changelog.in ${CMAKE_BINARY_DIR}/debian/changelog @ONLY)
if(TAVIMO_GZIP)
    set(TAVIMO_CHANGELOG ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz)
    add_custom_command(OUTPUT ${TAVIMO_CHANGELOG}
        COMMAND ${TAVIMO_GZIP} -9 -n -c ${CMAKE_BINARY_DIR}/debian/changelog > ${TAVIMO_CHANGELOG}
        DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog
        COMMENT "Compressing the package's changelog")
    add_custom_target(tavimo_changelog ALL DEPENDS ${TAVIMO_CHANGELOG})
    install(FILES ${TAVIMO_CHANGELOG} DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

# The licence, in the machine-readable copyright file Debian's tools expect beside a package's
# documentation. It points at the licence's text rather than repeating it (Debian ships it once, in
# /usr/share/common-licenses).
install(FILES ${PROJECT_SOURCE_DIR}/resources/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
