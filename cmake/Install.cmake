# Install rules and the user package.
#
# Two components:
#   plugin  what a Layout user needs: the module, the install text, the server
#           reference with the pictures of the dialogs, the changes and the
#           licence. The Windows user package (a ZIP) holds this alone.
#   bench   layoutsim with its documents and example scenes.
#
# The server reference of the plugin component is the users' copy of
# docs/servers.md: without its parts for developers (the bench, the
# commands that draw the pictures), which name files the package lacks.
#
# Natively, layoutsim finds the module next to itself, so both live in
# lib/vendrix/ and bin/layoutsim is a link to the program there. On Windows
# everything sits in the top folder of the prefix, as a user unpacks it.
include(GNUInstallDirs)

set(VENDRIX_DOCS ${PROJECT_SOURCE_DIR}/docs)
file(GLOB VENDRIX_EXAMPLES ${PROJECT_SOURCE_DIR}/examples/*.json)

# The pictures of the three dialogs that servers.md shows. They are drawn by
# the native bench and kept in docs/pictures/, so that every build packs the
# same ones; `cmake --build --preset native --target pictures` draws them
# anew, and the test package.pictures says when they are out of date.
set(VENDRIX_PICTURES_DIR ${VENDRIX_DOCS}/pictures)
file(GLOB VENDRIX_PICTURES CONFIGURE_DEPENDS ${VENDRIX_PICTURES_DIR}/*.svg)
if(NOT CMAKE_CROSSCOMPILING)
    add_custom_target(pictures
        COMMAND ${VENDRIX_PYTHON} ${PROJECT_SOURCE_DIR}/tools/pictures.py
                --layoutsim $<TARGET_FILE:layoutsim> ${VENDRIX_PICTURES_DIR}
        DEPENDS layoutsim Vendrix
        COMMENT "Drawing the dialog pictures into docs/pictures/"
        VERBATIM)
endif()

set(VENDRIX_USER_SERVERS ${CMAKE_BINARY_DIR}/packaging/servers.md)
add_custom_command(OUTPUT ${VENDRIX_USER_SERVERS}
    COMMAND ${VENDRIX_PYTHON} ${PROJECT_SOURCE_DIR}/packaging/user_servers.py ${VENDRIX_DOCS}/servers.md
            ${VENDRIX_USER_SERVERS}
    DEPENDS ${VENDRIX_DOCS}/servers.md ${PROJECT_SOURCE_DIR}/packaging/user_servers.py
    COMMENT "Writing the users' server reference"
    VERBATIM)
add_custom_target(user_docs ALL DEPENDS ${VENDRIX_USER_SERVERS})

if(WIN32)
    set(VENDRIX_INSTALL_TEXT ${CMAKE_BINARY_DIR}/packaging/INSTALL.txt)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/INSTALL.txt.in ${VENDRIX_INSTALL_TEXT} @ONLY NEWLINE_STYLE WIN32)

    # The licence as Windows users open it: a .txt with Windows line ends.
    set(VENDRIX_LICENSE_TEXT ${CMAKE_BINARY_DIR}/packaging/LICENSE.txt)
    configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${VENDRIX_LICENSE_TEXT} @ONLY NEWLINE_STYLE WIN32)

    install(TARGETS Vendrix LIBRARY DESTINATION . COMPONENT plugin)
    install(FILES ${VENDRIX_INSTALL_TEXT} ${VENDRIX_USER_SERVERS} ${PROJECT_SOURCE_DIR}/CHANGELOG.md
        ${VENDRIX_LICENSE_TEXT} DESTINATION . COMPONENT plugin)
    install(FILES ${VENDRIX_PICTURES} DESTINATION pictures COMPONENT plugin)

    install(TARGETS layoutsim RUNTIME DESTINATION . COMPONENT bench)
    install(FILES ${VENDRIX_DOCS}/cli.md ${VENDRIX_DOCS}/bench.md DESTINATION docs COMPONENT bench)
    install(FILES ${VENDRIX_EXAMPLES} DESTINATION examples COMPONENT bench)

    # The user package: the plugin component alone, in one ZIP with a folder
    # of its own inside, packed by packaging/zip.cmake the same way on every
    # build.
    set(CPACK_GENERATOR External)
    set(CPACK_EXTERNAL_ENABLE_STAGING ON)
    set(CPACK_EXTERNAL_PACKAGE_SCRIPT ${PROJECT_SOURCE_DIR}/packaging/zip.cmake)
    set(CPACK_VENDRIX_PYTHON ${VENDRIX_PYTHON})
    set(CPACK_VENDRIX_MAKE_ZIP ${PROJECT_SOURCE_DIR}/packaging/make_zip.py)
    set(CPACK_PACKAGE_NAME Vendrix)
    set(CPACK_PACKAGE_VENDOR Vendrix)
    set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Vendrix: item, axis-lock, controller and subpatch commands for Layout")
    set(CPACK_PACKAGE_FILE_NAME Vendrix-${PROJECT_VERSION}-win64)
    set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};Vendrix;plugin;/")
    set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
    include(CPack)
else()
    set(VENDRIX_PRIVATE_DIR ${CMAKE_INSTALL_LIBDIR}/vendrix)
    install(TARGETS Vendrix LIBRARY DESTINATION ${VENDRIX_PRIVATE_DIR} COMPONENT plugin)
    install(FILES ${VENDRIX_USER_SERVERS} ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT plugin)
    install(FILES ${VENDRIX_PICTURES} DESTINATION ${CMAKE_INSTALL_DOCDIR}/pictures COMPONENT plugin)

    install(TARGETS layoutsim RUNTIME DESTINATION ${VENDRIX_PRIVATE_DIR} COMPONENT bench)
    file(RELATIVE_PATH VENDRIX_BIN_TO_PRIVATE /${CMAKE_INSTALL_BINDIR} /${VENDRIX_PRIVATE_DIR})
    install(CODE "
        set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
        file(MAKE_DIRECTORY \"\${bin}\")
        file(CREATE_LINK ${VENDRIX_BIN_TO_PRIVATE}/layoutsim \"\${bin}/layoutsim\" SYMBOLIC)
        message(STATUS \"Installing: \${bin}/layoutsim -> ${VENDRIX_BIN_TO_PRIVATE}/layoutsim\")
    " COMPONENT bench)
    install(FILES ${VENDRIX_DOCS}/cli.md ${VENDRIX_DOCS}/bench.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT bench)
    install(FILES ${VENDRIX_EXAMPLES} DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT bench)
endif()
