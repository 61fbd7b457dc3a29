# Windows programs built here run under Wine, in a prefix of the build's own,
# so that nothing is taken from or written to a home folder.
if(WIN32 AND CMAKE_CROSSCOMPILING)
    set(VENDRIX_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/cmake/wine-run.sh ${VENDRIX_WINEPREFIX})
endif()
