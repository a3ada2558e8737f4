# Cross-build for 64-bit Windows with Debian's mingw-w64 (posix thread model, for std::thread)
# and run the results under wine. The runtime is linked statically so every .exe runs on its
# own, under wine or on a Windows machine without the MinGW DLLs. ctest runs the tests in the
# wine prefix named by WINEPREFIX (scripts/test-windows.sh uses one inside the build directory).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_vantle_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_vantle_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_vantle_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_vantle_mingw}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${_vantle_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Debian puts the 64-bit loader outside PATH; the wine64 command, where present, comes first.
find_program(VANTLE_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT VANTLE_WINE)
  find_program(VANTLE_WINE NAMES wine64 wine)
endif()
if(VANTLE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VANTLE_WINE})
endif()
