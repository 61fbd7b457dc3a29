# Copies the module's six source folders to DEST and applies one mutant
# patch to the copy, so that every mutant is the real code with one fault.
#   cmake -DSOURCE=<tree> -DDEST=<folder> -DPATCH_FILE=<file> -DPATCH_PROGRAM=<patch> -P apply_patch.cmake
file(REMOVE_RECURSE ${DEST})
foreach(folder module host items axis controller subpatch)
    file(COPY ${SOURCE}/${folder} DESTINATION ${DEST})
endforeach()
execute_process(
    COMMAND ${PATCH_PROGRAM} -p1 --batch --forward --no-backup-if-mismatch --reject-file=- -d ${DEST} -i ${PATCH_FILE}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${PATCH_FILE} no longer applies to the module's sources; "
                        "make it again against the current code:\n${out}${err}")
endif()
file(TOUCH ${DEST}/.patched)
