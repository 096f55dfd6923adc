# What `cmake --install BUILD --prefix PREFIX` puts in place: the player and tavimo-config, the
# player's web and remux modules, the desktop entry, the AppStream metainfo, the MIME package of
# playlists and the icon as SVG and PNG.

set(TAVIMO_ICON_SIZES 16 22 24 32 48 64 128 256)
set(TAVIMO_ICON_DIR ${CMAKE_BINARY_DIR}/icons/hicolor)
set(TAVIMO_ICON_STAMP ${CMAKE_BINARY_DIR}/icons/rendered.stamp)
add_custom_command(OUTPUT ${TAVIMO_ICON_STAMP}
    COMMAND tavimo-icon-render ${PROJECT_SOURCE_DIR}/resources/icons/tavimo.svg ${TAVIMO_ICON_DIR} ${TAVIMO_ICON_SIZES}
    COMMAND ${CMAKE_COMMAND} -E touch ${TAVIMO_ICON_STAMP}
    DEPENDS tavimo-icon-render ${PROJECT_SOURCE_DIR}/resources/icons/tavimo.svg
    COMMENT "Drawing the program icon's PNG sizes")
add_custom_target(tavimo_icons ALL DEPENDS ${TAVIMO_ICON_STAMP})

configure_file(${PROJECT_SOURCE_DIR}/resources/desktop/org.tavimo.Player.metainfo.xml.in
    ${CMAKE_BINARY_DIR}/org.tavimo.Player.metainfo.xml @ONLY)

install(TARGETS tavimo tavimo-config RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The web and remux modules, in the program's own folder under the library folder, where the
# installed player looks for them relative to itself (see the root CMakeLists.txt).
install(TARGETS tavimo-web tavimo-remux LIBRARY DESTINATION ${TAVIMO_MODULE_INSTALL_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/resources/desktop/tavimo.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_BINARY_DIR}/org.tavimo.Player.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${PROJECT_SOURCE_DIR}/resources/desktop/tavimo-playlist.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)
install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/tavimo.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size ${TAVIMO_ICON_SIZES})
    install(FILES ${TAVIMO_ICON_DIR}/${size}x${size}/apps/tavimo.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
