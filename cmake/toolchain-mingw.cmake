# Windows with MinGW-w64; OSTREL_MINGW_ARCH (i686 or x86_64) comes from the
# preset. The posix-thread compilers give the tools std::thread; everything is
# linked statically so that nothing beyond Windows' own DLLs is needed.
set(CMAKE_SYSTEM_NAME Windows)
if(NOT OSTREL_MINGW_ARCH)
  set(OSTREL_MINGW_ARCH "$ENV{OSTREL_MINGW_ARCH}")
endif()
if(NOT OSTREL_MINGW_ARCH MATCHES "^(i686|x86_64)$")
  set(now "is not set")
  if(OSTREL_MINGW_ARCH)
    set(now "is \"${OSTREL_MINGW_ARCH}\"")
  endif()
  message(FATAL_ERROR "toolchain-mingw.cmake: OSTREL_MINGW_ARCH ${now}; set it to i686 (Windows \
x86) or x86_64 (Windows x64), as a cache variable (-DOSTREL_MINGW_ARCH=i686) or in the environment")
endif()
set(ENV{OSTREL_MINGW_ARCH} "${OSTREL_MINGW_ARCH}")  # seen again by try_compile
set(CMAKE_SYSTEM_PROCESSOR ${OSTREL_MINGW_ARCH})
set(triple ${OSTREL_MINGW_ARCH}-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)
if(OSTREL_MINGW_ARCH STREQUAL "i686")
  set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
  set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
endif()
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests run under wine, with a prefix of their own in the build folder: the
# loader for the word size, unless OSTREL_WINE_LOADER names another.
if(NOT OSTREL_WINE_LOADER)
  if(OSTREL_MINGW_ARCH STREQUAL "i686")
    set(OSTREL_WINE_LOADER /usr/lib/wine/wine)
  else()
    set(OSTREL_WINE_LOADER /usr/lib/wine/wine64)
  endif()
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix
    WINEDEBUG=-all ${OSTREL_WINE_LOADER})
