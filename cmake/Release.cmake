# How a loadable module is built to be shipped: hardened, free of
# build-machine paths, linked the same way from any clone, and stripped after
# the link with its debug information kept beside it in the build tree.
#
# vendrix_release_file(<target>)
#   Vendrix.p / Vendrix.so     what ships (and what the tests load)
#   Vendrix.p.debug / .so.debug the debug information, found by a debugger
#                               through the debug link in the shipped file
#
# Every module that vendrix_add_module builds goes through here, so the test
# builds of the module (the mutants) are the shipped file but for their one
# fault.
include(CheckCXXSourceCompiles)

foreach(tool CMAKE_OBJCOPY)
    if(NOT ${tool})
        message(FATAL_ERROR "${tool}: objcopy was not found; it splits the debug information "
            "from the shipped module (Debian packages binutils, binutils-mingw-w64-x86-64)")
    endif()
endforeach()

# A buffer on the stack and a copy into it: what the stack protector guards
# and what _FORTIFY_SOURCE checks. The probe links, so a toolchain whose
# guard or checked copies need a library it lacks is caught here.
set(vendrix_probe_source "
#include <cstring>
int main(int argc, char** argv) {
    char buffer[16];
    std::strncpy(buffer, argc > 1 ? argv[1] : \"\", sizeof buffer - 1);
    buffer[sizeof buffer - 1] = 0;
    return static_cast<int>(std::strlen(buffer));
}")
set(CMAKE_REQUIRED_QUIET ON)
if(WIN32)
    # The module links its run times statically, so the guard's must be too.
    set(CMAKE_REQUIRED_LINK_OPTIONS -static)
endif()
set(CMAKE_REQUIRED_FLAGS "-fstack-protector-strong")
check_cxx_source_compiles("${vendrix_probe_source}" VENDRIX_HAS_STACK_PROTECTOR)
set(CMAKE_REQUIRED_FLAGS "-O2 -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2 -fstack-protector-strong")
check_cxx_source_compiles("${vendrix_probe_source}" VENDRIX_HAS_FORTIFY)
unset(CMAKE_REQUIRED_FLAGS)
unset(CMAKE_REQUIRED_LINK_OPTIONS)
unset(CMAKE_REQUIRED_QUIET)
foreach(feature STACK_PROTECTOR FORTIFY)
    if(NOT VENDRIX_HAS_${feature})
        message(WARNING "VENDRIX_HAS_${feature}: the toolchain cannot build it; "
            "the file checks will reject the module")
    endif()
endforeach()

add_library(vendrix_release_flags INTERFACE)
if(VENDRIX_HAS_STACK_PROTECTOR)
    target_compile_options(vendrix_release_flags INTERFACE -fstack-protector-strong)
endif()
if(VENDRIX_HAS_FORTIFY)
    # The checked copies need the optimiser; a Debug build leaves them out.
    target_compile_options(vendrix_release_flags INTERFACE
        "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
endif()
# Sources and generated files are named relative to the top of the tree, in
# the debug information and wherever a file name is compiled in. The build
# folder is named last so that it wins over the source folder it sits in.
target_compile_options(vendrix_release_flags INTERFACE
    -ffile-prefix-map=${PROJECT_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=.)
if(WIN32)
    # No link time in the headers; ASLR with a 64-bit base, no executable
    # data. ld keeps the relocations of a DLL, which ASLR needs.
    target_link_options(vendrix_release_flags INTERFACE
        -Wl,--no-insert-timestamp -Wl,--dynamicbase -Wl,--high-entropy-va -Wl,--nxcompat)
    if(VENDRIX_HAS_STACK_PROTECTOR)
        target_link_options(vendrix_release_flags INTERFACE -fstack-protector-strong)
    endif()
else()
    # Full RELRO: the dynamic relocations are all done at load and their
    # tables made read-only before the module runs.
    target_link_options(vendrix_release_flags INTERFACE
        -Wl,-z,relro -Wl,-z,now -Wl,-z,noexecstack -Wl,--build-id=sha1)
endif()

function(vendrix_release_file target)
    target_link_libraries(${target} PRIVATE vendrix_release_flags)
    if(WIN32 AND VENDRIX_HAS_STACK_PROTECTOR)
        # The DLL's entry seeds the stack guard before the run time starts
        # (module/dll_entry.cpp tells why). A file of its own, since the
        # programs that link the module's objects have an entry of their own.
        target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/module/dll_entry.cpp)
        target_link_libraries(${target} PRIVATE vendrix_module_flags)
        target_link_options(${target} PRIVATE -Wl,--entry=vendrixEntry)
    endif()
    set(file $<TARGET_FILE:${target}>)
    if(WIN32)
        # The PE file keeps no symbol table: the host reads only its export.
        # objcopy writes the time of the copy into a PE header unless it is
        # given a date; it gets 0, what the linker writes, whatever the
        # caller's environment holds.
        set(strip --strip-all)
        set(objcopy ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${CMAKE_OBJCOPY})
    else()
        # The ELF file keeps its symbol table, which the file check reads to
        # tell our functions from the toolchain's.
        set(strip --strip-debug)
        set(objcopy ${CMAKE_OBJCOPY})
    endif()
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${objcopy} --only-keep-debug ${file} ${file}.debug
        COMMAND ${objcopy} ${strip} --add-gnu-debuglink=${file}.debug ${file}
        WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
        COMMENT "Splitting the debug information of $<TARGET_FILE_NAME:${target}> into $<TARGET_FILE_NAME:${target}>.debug"
        VERBATIM)
    set_property(TARGET ${target} APPEND PROPERTY ADDITIONAL_CLEAN_FILES ${file}.debug)
endfunction()
