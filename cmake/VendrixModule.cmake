# The module's sources: the six folders of the plug-in, nothing else.
file(GLOB VENDRIX_MODULE_SOURCES CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/module/*.cpp
    ${PROJECT_SOURCE_DIR}/host/*.cpp
    ${PROJECT_SOURCE_DIR}/items/*.cpp
    ${PROJECT_SOURCE_DIR}/axis/*.cpp
    ${PROJECT_SOURCE_DIR}/controller/*.cpp
    ${PROJECT_SOURCE_DIR}/subpatch/*.cpp)

# Compile flags every build of the module code shares: no exceptions, no RTTI,
# only what the host may see is visible.
add_library(vendrix_module_flags INTERFACE)
target_compile_options(vendrix_module_flags INTERFACE
    -fno-exceptions -fno-rtti -fvisibility=hidden -fvisibility-inlines-hidden)
target_link_libraries(vendrix_module_flags INTERFACE vendrix_warnings)

# vendrix_add_module(<target> SOURCES <files...> [DEFINITIONS <defs...>] [OUTPUT_NAME <name>])
# builds one loadable module from the given sources: the plug-in, or a test
# build of it.
function(vendrix_add_module target)
    cmake_parse_arguments(ARG "" "OUTPUT_NAME;DEF_FILE;VERSION_SCRIPT" "SOURCES;DEFINITIONS" ${ARGN})
    if(NOT ARG_OUTPUT_NAME)
        set(ARG_OUTPUT_NAME ${target})
    endif()
    if(NOT ARG_DEF_FILE)
        set(ARG_DEF_FILE ${PROJECT_SOURCE_DIR}/module/Vendrix.def)
    endif()
    if(NOT ARG_VERSION_SCRIPT)
        set(ARG_VERSION_SCRIPT ${PROJECT_SOURCE_DIR}/module/Vendrix.map)
    endif()
    add_library(${target} MODULE ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE vendrix_module_flags)
    vendrix_release_file(${target})
    target_compile_definitions(${target} PRIVATE ${ARG_DEFINITIONS})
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
        target_link_libraries(${target} PRIVATE user32)
    else()
        set_target_properties(${target} PROPERTIES SUFFIX ".so")
        target_link_options(${target} PRIVATE
            -Wl,--version-script=${ARG_VERSION_SCRIPT} -Wl,-z,defs)
        set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${ARG_VERSION_SCRIPT})
    endif()
endfunction()
