# Cross build for 64-bit Windows with mingw-w64 (Debian: mingw-w64,
# g++-mingw-w64-x86-64). The module image is linked by lld in its MinGW
# mode (Debian: lld), which writes no import directory for an image that
# imports nothing; programs and tests run under Wine (Debian: wine64).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(URLDB_MINGW_PREFIX x86_64-w64-mingw32)
# The posix flavour: the host, the command and the tests use std::thread and
# std::mutex, which the win32 flavour of this compiler does not provide.
set(CMAKE_C_COMPILER ${URLDB_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${URLDB_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${URLDB_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${URLDB_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs carry their C++ runtime and threads library inside, so they run
# without any mingw DLL beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(URLDB_LLD NAMES ld.lld ld.lld-14 REQUIRED)
find_program(URLDB_WINE NAMES wine64 PATHS /usr/lib/wine /usr/lib/wine64 NO_DEFAULT_PATH)
find_program(URLDB_WINE NAMES wine64 wine)
find_program(URLDB_WINESERVER NAMES wineserver64 wineserver PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(URLDB_WINESERVER NAMES wineserver)
