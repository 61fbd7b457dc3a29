# The module's layers as targets:
#   vendrix_host            the host's records as the module declares them (headers only)
#   vendrix_module_objects  the module's code, compiled once; the plug-in, the
#                           benchmarks, the fuzzer and the tests link it
# and vendrix_add_module(), which makes a loadable module of them.

# The host's records, one header per record. The repository root is the
# include root of every layer, so a host header is always "host/<name>.h".
set(VENDRIX_HOST_HEADERS
    host/lw_generic.h
    host/lw_interface_info.h
    host/lw_item_info.h
    host/lw_light_info.h
    host/lw_module.h
    host/lw_object_info.h
    host/lw_panel.h
    host/lw_types.h
    host/lw_viewport_info.h
    host/product_info.h)

# The module's own files, relative to the source tree. The mutants build the
# same list from a patched copy of the tree (tests/mutants).
set(VENDRIX_MODULE_FILES
    module/commands.cpp
    module/commands.h
    module/dialog.cpp
    module/dialog.h
    module/descriptor.cpp
    module/dllmain.cpp
    module/panel_centre.cpp
    items/items.h
    items/items_active.cpp
    items/items_lock.cpp
    items/items_vis.cpp
    axis/axis.h
    axis/axis_dialog.cpp
    axis/axis_lock.cpp
    controller/controller.h
    controller/controller_dialogs.cpp
    controller/controller_lists.cpp
    controller/controller_server.cpp
    subpatch/subpatch.h
    subpatch/subpatch_dialog.cpp
    subpatch/subpatch_level.cpp)

add_library(vendrix_host INTERFACE)
target_sources(vendrix_host INTERFACE
    FILE_SET HEADERS BASE_DIRS ${PROJECT_SOURCE_DIR} FILES ${VENDRIX_HOST_HEADERS})

# Compile flags every build of the module code shares: no exceptions, no RTTI,
# only what the host may see is visible.
add_library(vendrix_module_flags INTERFACE)
target_compile_options(vendrix_module_flags INTERFACE
    -fno-exceptions -fno-rtti -fvisibility=hidden -fvisibility-inlines-hidden)
target_link_libraries(vendrix_module_flags INTERFACE vendrix_warnings)

# vendrix_add_module_objects(<target> ROOT <tree>) compiles the module's files
# of the tree at ROOT, which is also their include root, as one object library.
function(vendrix_add_module_objects target)
    cmake_parse_arguments(ARG "" "ROOT" "" ${ARGN})
    list(TRANSFORM VENDRIX_MODULE_FILES PREPEND ${ARG_ROOT}/ OUTPUT_VARIABLE sources)
    add_library(${target} OBJECT ${sources})
    target_include_directories(${target} PRIVATE ${ARG_ROOT})
    # Compiled as it ships: hardened and free of build paths (cmake/Release.cmake).
    target_link_libraries(${target} PRIVATE vendrix_module_flags vendrix_release_flags)
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    if(WIN32)
        target_link_libraries(${target} PUBLIC user32)  # the desktop size in Panel_CentrePos
    endif()
endfunction()

# The module as it ships. Its consumers reach its headers through vendrix_host's
# include root.
vendrix_add_module_objects(vendrix_module_objects ROOT ${PROJECT_SOURCE_DIR})
target_link_libraries(vendrix_module_objects PUBLIC vendrix_host)

# vendrix_add_module(<target> OBJECTS <object library> [OUTPUT_NAME <name>]
#                    [DEF_FILE <def>] [VERSION_SCRIPT <map>])
# builds one loadable module of the object library: the plug-in, or a test
# build of it.
function(vendrix_add_module target)
    cmake_parse_arguments(ARG "" "OBJECTS;OUTPUT_NAME;DEF_FILE;VERSION_SCRIPT" "" ${ARGN})
    if(NOT ARG_OUTPUT_NAME)
        set(ARG_OUTPUT_NAME ${target})
    endif()
    if(NOT ARG_DEF_FILE)
        set(ARG_DEF_FILE ${PROJECT_SOURCE_DIR}/module/Vendrix.def)
    endif()
    if(NOT ARG_VERSION_SCRIPT)
        set(ARG_VERSION_SCRIPT ${PROJECT_SOURCE_DIR}/module/Vendrix.map)
    endif()
    add_library(${target} MODULE)
    target_link_libraries(${target} PRIVATE ${ARG_OBJECTS})
    vendrix_release_file(${target})
    set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${ARG_OUTPUT_NAME})
    if(WIN32)
        # The host loads Vendrix.p; the run times are linked in so that the
        # file needs nothing but Windows' own DLLs.
        set(rc ${CMAKE_BINARY_DIR}/${target}_version.rc)
        set(VENDRIX_ORIGINAL_FILENAME "${ARG_OUTPUT_NAME}.dll")
        configure_file(${PROJECT_SOURCE_DIR}/module/version.rc.in ${rc} @ONLY)
        target_sources(${target} PRIVATE ${rc} ${ARG_DEF_FILE})
        set_target_properties(${target} PROPERTIES SUFFIX ".p")
        target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)
    else()
        set_target_properties(${target} PROPERTIES SUFFIX ".so")
        target_link_options(${target} PRIVATE -Wl,--version-script=${ARG_VERSION_SCRIPT})
        # Every symbol the module needs must be there at link time; clang
        # leaves a sanitizer's run time to the program that loads the module.
        if(NOT (VENDRIX_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
            target_link_options(${target} PRIVATE -Wl,-z,defs)
        endif()
        set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${ARG_VERSION_SCRIPT})
    endif()
endfunction()
