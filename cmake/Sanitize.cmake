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
