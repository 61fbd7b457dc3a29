# VENDRIX_SANITIZE instruments the whole build with the sanitizers it names,
# in -fsanitize's form (the sanitize and fuzz presets: address,undefined).
# Every target gets them, the third-party code too, and the first fault
# stops the program. With VENDRIX_FUZZ every object also carries libFuzzer's
# coverage, so that the fuzz target is guided through the module and the
# bench alike.
# The fuzz target is always instrumented.
set(default "")
if(VENDRIX_FUZZ)
    set(default address,undefined)
endif()
set(VENDRIX_SANITIZE "${default}" CACHE STRING "Sanitizers for every target, e.g. address,undefined (empty: none)")

if(VENDRIX_SANITIZE)
    string(APPEND CMAKE_CXX_FLAGS " -fsanitize=${VENDRIX_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer")
endif()

if(VENDRIX_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "The fuzz target needs clang: use the fuzz preset (clang++-14)")
    endif()
    string(APPEND CMAKE_CXX_FLAGS " -fsanitize=fuzzer-no-link")
endif()

# The sanitizer build is a Debug build, with its assertions, but optimised
# as AddressSanitizer is meant to run (-O1): its tests spend their time in
# the bench's code, and at -O0 they took 935 CPU-seconds against 488. The
# targets whose own code the tests hardly run (the test program and
# GoogleTest) stay at -O0 through vendrix_unoptimised(): optimising them
# cost more build than it saved.
if(VENDRIX_SANITIZE AND NOT VENDRIX_FUZZ)
    add_compile_options($<$<CONFIG:Debug>:-O1>)
endif()

# vendrix_unoptimised(<target>...): see above.
function(vendrix_unoptimised)
    if(VENDRIX_SANITIZE AND NOT VENDRIX_FUZZ)
        foreach(target ${ARGN})
            target_compile_options(${target} PRIVATE $<$<CONFIG:Debug>:-O0>)
        endforeach()
    endif()
endfunction()
