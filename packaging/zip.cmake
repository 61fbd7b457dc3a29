# The user package, packed for CPack's External generator: CPack installs
# the plugin component into its staging folder, and make_zip.py packs that
# folder with fixed entry order, times and modes, so that two builds of the
# same sources give the same ZIP byte for byte (CPack's own ZIP takes each
# file's time and mode from the build machine).
set(zip ${CPACK_TOPLEVEL_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}.zip)
execute_process(
    COMMAND ${CPACK_VENDRIX_PYTHON} ${CPACK_VENDRIX_MAKE_ZIP} ${zip} ${CPACK_TEMPORARY_DIRECTORY}
            ${CPACK_PACKAGE_FILE_NAME}
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "make_zip.py could not pack ${CPACK_TEMPORARY_DIRECTORY} into ${zip}")
endif()
set(CPACK_EXTERNAL_BUILT_PACKAGES ${zip})
