# Copies the module's files to DEST and applies one mutant patch to the copy,
# so that every mutant is the real code with one fault.
#   cmake -DSOURCE=<tree> -DDEST=<folder> -DFILES=<file,file,...> -DPATCH_FILE=<file>
#         -DPATCH_PROGRAM=<patch> -P apply_patch.cmake
# FILES are relative to SOURCE, separated by commas.
file(REMOVE_RECURSE ${DEST})
string(REPLACE "," ";" files "${FILES}")
foreach(relative ${files})
    get_filename_component(folder ${relative} DIRECTORY)
    file(COPY ${SOURCE}/${relative} DESTINATION ${DEST}/${folder})
endforeach()
execute_process(
    COMMAND ${PATCH_PROGRAM} -p1 --batch --forward --no-backup-if-mismatch --reject-file=- -d ${DEST} -i ${PATCH_FILE}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${PATCH_FILE} no longer applies to the module's sources; "
                        "make it again against the current code:\n${out}${err}")
endif()
file(TOUCH ${DEST}/.patched)
