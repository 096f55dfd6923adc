# `format` target: reformats every C++ source of the project in place with clang-format.
find_program(CLANG_FORMAT_EXE NAMES clang-format clang-format-14)
if(CLANG_FORMAT_EXE)
    file(GLOB_RECURSE TAVIMO_FORMAT_SOURCES CONFIGURE_DEPENDS
        ${PROJECT_SOURCE_DIR}/app/*.cpp ${PROJECT_SOURCE_DIR}/app/*.h
        ${PROJECT_SOURCE_DIR}/settings/*.cpp ${PROJECT_SOURCE_DIR}/settings/*.h
        ${PROJECT_SOURCE_DIR}/i18n/*.cpp ${PROJECT_SOURCE_DIR}/i18n/*.h
        ${PROJECT_SOURCE_DIR}/flv/*.cpp ${PROJECT_SOURCE_DIR}/flv/*.h
        ${PROJECT_SOURCE_DIR}/remux/*.cpp ${PROJECT_SOURCE_DIR}/remux/*.h
        ${PROJECT_SOURCE_DIR}/playback/*.cpp ${PROJECT_SOURCE_DIR}/playback/*.h
        ${PROJECT_SOURCE_DIR}/ui/*.cpp ${PROJECT_SOURCE_DIR}/ui/*.h
        ${PROJECT_SOURCE_DIR}/playlist/*.cpp ${PROJECT_SOURCE_DIR}/playlist/*.h
        ${PROJECT_SOURCE_DIR}/integration/*.cpp ${PROJECT_SOURCE_DIR}/integration/*.h
        ${PROJECT_SOURCE_DIR}/tests/*.cpp ${PROJECT_SOURCE_DIR}/tests/*.h
        ${PROJECT_SOURCE_DIR}/bench/*.cpp)
    add_custom_target(format
        COMMAND ${CLANG_FORMAT_EXE} -i ${TAVIMO_FORMAT_SOURCES}
        COMMENT "Formatting sources with clang-format"
        VERBATIM)
endif()
