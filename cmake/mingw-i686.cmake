# Cross build for 32-bit Windows with the MinGW-w64 i686 compilers.
#
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
#
# The libraries and programs it makes need nothing but Windows itself: the C
# and C++ runtimes and the threads library are linked in statically. Double
# arithmetic uses SSE2 so that every double result is an IEEE double, exactly
# as on the 64-bit Linux build (the x87 unit keeps extended precision and
# truncates some planning quotients differently).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(DESCREEN_MINGW_PREFIX i686-w64-mingw32)
# The posix thread model is the one Debian installs as a dependency of
# both; -static below takes its threads library in whole.
find_program(CMAKE_C_COMPILER NAMES ${DESCREEN_MINGW_PREFIX}-gcc-posix ${DESCREEN_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${DESCREEN_MINGW_PREFIX}-g++-posix ${DESCREEN_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${DESCREEN_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${DESCREEN_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse -ffp-contract=off")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse -ffp-contract=off")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
