# Header-only libraries from Debian for the host bench, and GoogleTest built
# from Debian's sources so that every preset (cross builds included) has it.
find_path(VENDRIX_CLI11_DIR CLI/CLI.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
find_path(VENDRIX_RAPIDJSON_DIR rapidjson/reader.h PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)

# A cross build must not see /usr/include as a whole, so the libraries
# are reached through links in a folder of their own.
set(VENDRIX_THIRD_PARTY_INCLUDE ${CMAKE_BINARY_DIR}/third_party/include)
file(MAKE_DIRECTORY ${VENDRIX_THIRD_PARTY_INCLUDE})
file(CREATE_LINK ${VENDRIX_CLI11_DIR}/CLI ${VENDRIX_THIRD_PARTY_INCLUDE}/CLI SYMBOLIC)
file(CREATE_LINK ${VENDRIX_RAPIDJSON_DIR}/rapidjson ${VENDRIX_THIRD_PARTY_INCLUDE}/rapidjson SYMBOLIC)
add_library(vendrix_third_party INTERFACE)
target_include_directories(vendrix_third_party SYSTEM INTERFACE ${VENDRIX_THIRD_PARTY_INCLUDE})
# Two habits of RapidJSON 1.1.0 that UBSan stops at: its stack adds to its
# null start pointer before its first allocation (internal/stack.h, Reserve:
# pointer-overflow, harmless), and its exact number reading normalises a zero
# significand with clz(0) (internal/diyfp.h: builtin), which does change the
# result; the scene reader therefore takes numbers as text and reads them
# with std::from_chars. The two checks are left out of the code that includes
# these headers; the module and the bench's model keep them.
if(VENDRIX_SANITIZE MATCHES "undefined")
    target_compile_options(vendrix_third_party INTERFACE -fno-sanitize=pointer-overflow,builtin)
endif()

if(VENDRIX_TESTS)
    # A second JSON library for the tests alone: they read the bench's
    # documents with it, so that a fault of the bench's writer and reader
    # is not hidden by the same fault on the reading side.
    find_path(VENDRIX_JSON_DIR nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
    set(VENDRIX_TEST_JSON_INCLUDE ${CMAKE_BINARY_DIR}/test_json/include)
    file(MAKE_DIRECTORY ${VENDRIX_TEST_JSON_INCLUDE})
    file(CREATE_LINK ${VENDRIX_JSON_DIR}/nlohmann ${VENDRIX_TEST_JSON_INCLUDE}/nlohmann SYMBOLIC)
    add_library(vendrix_test_json INTERFACE)
    target_include_directories(vendrix_test_json SYSTEM INTERFACE ${VENDRIX_TEST_JSON_INCLUDE})

    set(VENDRIX_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
    if(NOT EXISTS ${VENDRIX_GTEST_SOURCE}/CMakeLists.txt)
        message(FATAL_ERROR "GoogleTest sources not found at ${VENDRIX_GTEST_SOURCE} (Debian package googletest)")
    endif()
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
    add_subdirectory(${VENDRIX_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
    foreach(target gtest gtest_main gmock gmock_main)
        target_compile_options(${target} PRIVATE ${VENDRIX_LINE_TABLES_FLAG})
        vendrix_unoptimised(${target})
    endforeach()
endif()
