# Cross build for 64-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-x86-64):
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# Tests run through Wine when it is installed (Debian's wine64).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TIMCONV_MINGW_TRIPLE x86_64-w64-mingw32)
# The posix threads variant: GoogleTest needs std::mutex, which GCC 12's
# win32 threads variant lacks. The program uses no threads, and with the
# static runtime nothing of libwinpthread is left to load at run time.
find_program(CMAKE_CXX_COMPILER NAMES ${TIMCONV_MINGW_TRIPLE}-g++-posix ${TIMCONV_MINGW_TRIPLE}-g++
             REQUIRED)
find_program(CMAKE_C_COMPILER NAMES ${TIMCONV_MINGW_TRIPLE}-gcc-posix ${TIMCONV_MINGW_TRIPLE}-gcc
             REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${TIMCONV_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TIMCONV_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Wine runs the cross-built test programs. Debian's wine64 package has the
# 64-bit loader under /usr/lib/wine; the `wine` wrapper is only recommended.
# The caller chooses the prefix (WINEPREFIX); Wine's own chatter is off.
# Each program runs through wine-test-launcher.sh, which starts it once more
# where Wine ended it before it started (see there).
find_program(TIMCONV_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT TIMCONV_WINE)
  find_program(TIMCONV_WINE NAMES wine64 wine)
endif()
if(TIMCONV_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-test-launcher.sh ${TIMCONV_WINE})
endif()
