# Cross build for 64-bit Windows with Debian's mingw-w64. The posix thread model
# gives GoogleTest its std::mutex; everything is linked statically, so no
# program or module needs libwinpthread or the GCC run-time DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VENDRIX_MINGW_TRIPLE x86_64-w64-mingw32)

find_program(VENDRIX_MINGW_CXX NAMES ${VENDRIX_MINGW_TRIPLE}-g++-posix ${VENDRIX_MINGW_TRIPLE}-g++)
find_program(VENDRIX_MINGW_CC NAMES ${VENDRIX_MINGW_TRIPLE}-gcc-posix ${VENDRIX_MINGW_TRIPLE}-gcc)
find_program(VENDRIX_MINGW_RC NAMES ${VENDRIX_MINGW_TRIPLE}-windres)
foreach(tool VENDRIX_MINGW_CXX VENDRIX_MINGW_CC VENDRIX_MINGW_RC)
    if(NOT ${tool})
        message(FATAL_ERROR
            "${tool}: the mingw-w64 cross tools were not found. "
            "Install them with: apt-get install g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64")
    endif()
endforeach()

# The unsuffixed compiler may be the win32 thread model, which has no std::mutex.
execute_process(COMMAND ${VENDRIX_MINGW_CXX} -v ERROR_VARIABLE VENDRIX_MINGW_INFO OUTPUT_QUIET)
if(NOT VENDRIX_MINGW_INFO MATCHES "Thread model: posix")
    message(FATAL_ERROR
        "${VENDRIX_MINGW_CXX} is not the posix thread model. "
        "Install it with: apt-get install g++-mingw-w64-x86-64-posix")
endif()

set(CMAKE_CXX_COMPILER ${VENDRIX_MINGW_CXX})
set(CMAKE_C_COMPILER ${VENDRIX_MINGW_CC})
set(CMAKE_RC_COMPILER ${VENDRIX_MINGW_RC})

set(CMAKE_FIND_ROOT_PATH /usr/${VENDRIX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
