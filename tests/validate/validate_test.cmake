# validate_test(): a CTest test that runs `layoutsim validate` on a module and
# checks which checks fail (tests/mutants/expect_validate.py).
include_guard(GLOBAL)

# The module file of a target, or a path as it stands; under Wine with the
# drive (Z:) that maps the Unix root.
function(vendrix_module_arg out target)
    if(TARGET ${target})
        set(file "$<TARGET_FILE:${target}>")
    else()
        set(file ${target})
    endif()
    if(CMAKE_CROSSCOMPILING)
        set(file "Z:${file}")
    endif()
    set(${out} ${file} PARENT_SCOPE)
endfunction()

# vendrix_each_with(<out> <option> <value>...): "<option> <value>" for each value.
function(vendrix_each_with out option)
    set(words)
    foreach(value ${ARGN})
        list(APPEND words ${option} ${value})
    endforeach()
    set(${out} ${words} PARENT_SCOPE)
endfunction()

# validate_test(<test name> <module target or file> EXPECT <code[:status]>... [OTHERS_SKIPPED]
#               [EXIT <code>] [ARGS <validate options>...])
function(validate_test test target)
    cmake_parse_arguments(V "OTHERS_SKIPPED" "EXIT" "EXPECT;ARGS" ${ARGN})
    vendrix_module_arg(module ${target})
    vendrix_each_with(expect --expect ${V_EXPECT})
    if(DEFINED V_EXIT)
        list(APPEND expect --exit ${V_EXIT})
    endif()
    if(V_OTHERS_SKIPPED)
        list(APPEND expect --others-skipped)
    else()
        # The one skip of a full run: ItemsVis_VPort does not read the selection.
        list(APPEND expect --allow-skip "V-RULE-EMPTY ItemsVis_VPort")
        # Under the sanitizers a mutant is validated on the checks it fails,
        # where it runs otherwise than the real module: the native build
        # validates every mutant in full, and the sanitizers see the rest of
        # a run in the real module's own test. A mutant that fails none
        # differs in its file: the checks of the file, then.
        if(VENDRIX_SANITIZE AND TARGET ${target} AND NOT target STREQUAL "Vendrix" AND NOT V_ARGS MATCHES "--only")
            set(codes)
            foreach(code ${V_EXPECT})
                string(REGEX REPLACE ":.*" "" code "${code}")
                list(APPEND codes ${code})
            endforeach()
            if(NOT codes)
                set(codes V-LOAD V-DESC V-TABLE V-LOOKUP)
            endif()
            vendrix_each_with(only --only ${codes})
            list(APPEND V_ARGS ${only})
        endif()
    endif()
    validate_script_test(${test} ${module} ${PROJECT_SOURCE_DIR}/tests/mutants/expect_validate.py ${expect}
        ARGS ${V_ARGS})
endfunction()

# validate_script_test(<test name> <module argument> <script> <script options>... ARGS <validate options>...):
# the script runs `layoutsim validate --module M --seed 20240611 --json ARGS`, given after its options and --.
function(validate_script_test test module script)
    cmake_parse_arguments(S "" "" "ARGS" ${ARGN})
    add_test(NAME ${test}
        COMMAND ${VENDRIX_PYTHON} ${script} ${S_UNPARSED_ARGUMENTS} --
                ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:layoutsim> validate --module ${module}
                --seed 20240611 --json ${S_ARGS})
    set_tests_properties(${test} PROPERTIES LABELS validate TIMEOUT 600)
    if(CMAKE_CROSSCOMPILING)
        set_tests_properties(${test} PROPERTIES FIXTURES_REQUIRED wine)
    endif()
endfunction()

# batch_test(<test name> <module target or file> PER_PROCESS <n>... [ARGS <validate options>...]):
# the report of a run whose children run N cases each is that of a run with
# each case in a process of its own (tests/validate/check_batches.py).
function(batch_test test target)
    cmake_parse_arguments(B "" "" "PER_PROCESS;ARGS" ${ARGN})
    vendrix_module_arg(module ${target})
    vendrix_each_with(counts --per-process ${B_PER_PROCESS})
    validate_script_test(${test} ${module} ${PROJECT_SOURCE_DIR}/tests/validate/check_batches.py ${counts}
        ARGS ${B_ARGS})
endfunction()
