# Windows programs built here run under Wine, in a prefix of the build's own,
# so that nothing is taken from or written to a home folder.
if(WIN32 AND CMAKE_CROSSCOMPILING)
    set(VENDRIX_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/cmake/wine-run.sh ${VENDRIX_WINEPREFIX})
    # The program that holds the desktop open for the Wine server's life
    # (see wine-desktop.cpp); wine-run.sh looks for it beside the prefix.
    add_executable(wine_desktop cmake/wine-desktop.cpp)
    set_target_properties(wine_desktop PROPERTIES OUTPUT_NAME wine-desktop RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
    target_link_libraries(wine_desktop PRIVATE vendrix_warnings)
    target_link_options(wine_desktop PRIVATE -static -static-libgcc -static-libstdc++)
endif()

# vendrix_wine_program(<target>): a program run under Wine keeps its debug
# information in PROGRAM.exe.debug beside it, found through the debug link.
# Every start of a program under Wine costs with the size of its image, and
# the debug sections are most of it (66 of layoutsim.exe's 67 MB): split
# off, `layoutsim validate`, which starts the program for each case, takes
# two thirds of the time.
function(vendrix_wine_program target)
    if(NOT (WIN32 AND CMAKE_CROSSCOMPILING))
        return()
    endif()
    set(file $<TARGET_FILE:${target}>)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_OBJCOPY} --only-keep-debug ${file} ${file}.debug
        COMMAND ${CMAKE_OBJCOPY} --strip-debug --add-gnu-debuglink=${file}.debug ${file}
        WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
        COMMENT "Splitting the debug information of $<TARGET_FILE_NAME:${target}> into $<TARGET_FILE_NAME:${target}>.debug"
        VERBATIM)
    set_property(TARGET ${target} APPEND PROPERTY ADDITIONAL_CLEAN_FILES ${file}.debug)
endfunction()
