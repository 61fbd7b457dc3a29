# Install rules and the user package.
#
# Two components:
#   plugin  what a Layout user needs: the module, the install text, the server
#           reference. The Windows user package (CPack ZIP) holds this alone.
#   bench   layoutsim with its documents and example scenes.
#
# Natively, layoutsim finds the module next to itself, so both live in
# lib/vendrix/ and bin/layoutsim is a link to the program there. On Windows
# everything sits in the top folder of the prefix, as a user unpacks it.
include(GNUInstallDirs)

set(VENDRIX_DOCS ${PROJECT_SOURCE_DIR}/docs)
file(GLOB VENDRIX_EXAMPLES ${PROJECT_SOURCE_DIR}/examples/*.json)

if(WIN32)
    set(VENDRIX_INSTALL_TEXT ${CMAKE_BINARY_DIR}/packaging/INSTALL.txt)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/INSTALL.txt.in ${VENDRIX_INSTALL_TEXT} @ONLY NEWLINE_STYLE WIN32)

    install(TARGETS Vendrix LIBRARY DESTINATION . COMPONENT plugin)
    install(FILES ${VENDRIX_INSTALL_TEXT} ${VENDRIX_DOCS}/servers.md DESTINATION . COMPONENT plugin)

    install(TARGETS layoutsim RUNTIME DESTINATION . COMPONENT bench)
    install(FILES ${VENDRIX_DOCS}/cli.md ${VENDRIX_DOCS}/bench.md DESTINATION docs COMPONENT bench)
    install(FILES ${VENDRIX_EXAMPLES} DESTINATION examples COMPONENT bench)

    # The user package: the plugin component alone, in one ZIP with a folder
    # of its own inside.
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_NAME Vendrix)
    set(CPACK_PACKAGE_VENDOR Vendrix)
    set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Vendrix: item, axis-lock, controller and subpatch commands for Layout")
    set(CPACK_PACKAGE_FILE_NAME Vendrix-${PROJECT_VERSION}-win64)
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
    set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};Vendrix;plugin;/")
    set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
    include(CPack)
else()
    set(VENDRIX_PRIVATE_DIR ${CMAKE_INSTALL_LIBDIR}/vendrix)
    install(TARGETS Vendrix LIBRARY DESTINATION ${VENDRIX_PRIVATE_DIR} COMPONENT plugin)
    install(FILES ${VENDRIX_DOCS}/servers.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT plugin)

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
