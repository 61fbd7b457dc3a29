# Compiles one probe per public header of the bench with the include
# directories a library's own sources get, and holds each outcome to the
# layering: a header of a library it may use compiles, any other is not
# found. Run by CTest, one library a test (tests/layering/CMakeLists.txt):
#   cmake -DCOMPILER=... -DSTD_FLAG=... -DINCLUDES=a|b -DSEES=text|catalogue
#         -DSOURCE_ROOT=... -DWORK=... -P check_layering.cmake
# SEES names the libraries (folders of layoutsim/) whose headers must be
# seen; "hooks" stands for the heap counter's hooks (heap_counter.h).
cmake_minimum_required(VERSION 3.25)

foreach(var COMPILER STD_FLAG INCLUDES SEES SOURCE_ROOT WORK)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "check_layering.cmake needs -D${var}=")
    endif()
endforeach()
string(REPLACE "|" ";" includes "${INCLUDES}")
string(REPLACE "|" ";" sees "${SEES}")
set(flags ${STD_FLAG} -fsyntax-only)
foreach(dir ${includes})
    list(APPEND flags -I${dir})
endforeach()

# Every public header, by the library whose folder holds it; the hooks; the
# host's records, which every library may see; and the module's own
# headers, which none may. Each goes to what this library must see or to
# what it must not (pairs: header, library).
set(seen_text "")
set(seen_names)
set(hidden)
macro(probe header library)
    if(${library} IN_LIST sees)
        string(APPEND seen_text "#include <${header}>\n")
        list(APPEND seen_names ${header})
    else()
        list(APPEND hidden ${header} ${library})
    endif()
endmacro()

list(APPEND sees host)
file(GLOB headers RELATIVE ${SOURCE_ROOT}/layoutsim ${SOURCE_ROOT}/layoutsim/*/include/layoutsim/*.h)
list(LENGTH headers count)
if(count LESS 12)
    message(FATAL_ERROR "found only ${count} public headers under ${SOURCE_ROOT}/layoutsim")
endif()
foreach(path ${headers})
    string(REGEX MATCH "^[^/]+" library "${path}")
    string(REGEX REPLACE "^[^/]+/include/" "" header "${path}")
    probe(${header} ${library})
endforeach()
probe(heap_counter.h hooks)
probe(host/lw_module.h host)
probe(items/items.h module)
probe(module/commands.h module)

file(MAKE_DIRECTORY ${WORK})
set(wrong)

# What it may see, all in one unit: the slow part, done once.
file(WRITE ${WORK}/seen.cpp "${seen_text}")
execute_process(COMMAND ${COMPILER} ${flags} ${WORK}/seen.cpp RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
    list(APPEND wrong "what it may see (${seen_names}) does not compile here:\n${out}")
endif()

# What it may not see, one unit each: each must stop at its one include.
set(n 0)
list(LENGTH hidden count)
math(EXPR last "${count} - 1")
foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET hidden ${i} header)
    list(GET hidden ${j} library)
    math(EXPR n "${n} + 1")
    set(probe ${WORK}/hidden-${n}.cpp)
    file(WRITE ${probe} "#include <${header}>\n")
    execute_process(COMMAND ${COMPILER} ${flags} ${probe} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    string(FIND "${out}" "${header}: No such file" gcc_missing)
    string(FIND "${out}" "'${header}' file not found" clang_missing)
    if(rc EQUAL 0)
        list(APPEND wrong "${header} (${library}) compiles here, against the layering")
    elseif(gcc_missing EQUAL -1 AND clang_missing EQUAL -1)
        list(APPEND wrong "${header} (${library}) fails for another reason than not being found:\n${out}")
    endif()
endforeach()
list(LENGTH seen_names seen_count)

if(wrong)
    string(REPLACE ";" "\n" wrong "${wrong}")
    message(FATAL_ERROR "${wrong}")
endif()
message(STATUS "${seen_count} headers seen and ${n} not, as the layering says")
