# Cross-compiles for 64-bit Windows with Debian's mingw-w64 compilers: the posix-threads
# variant (std::thread, std::mutex and std::condition_variable need it), with the C and
# C++ runtimes linked statically, so that a program needs no DLL beside it.
#
#   cmake -S . -B build/windows -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#     -DVL_WINDOWS_PREFIX=$PWD/build/windows-prefix/usr
#
# VL_WINDOWS_PREFIX is the folder of the libraries that scripts/windows-prefix cross-builds
# from Debian's source packages; Debian's own mingw packages (zlib, libgcrypt) live in
# /usr/x86_64-w64-mingw32. Libraries, headers and CMake packages are looked up in these two
# only, never in the build machine's /usr. Programs the tests start (wine-run) run under
# wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(VL_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${VL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VL_MINGW_TRIPLE}-windres)

# The try_compile projects of find modules and feature checks see the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VL_WINDOWS_PREFIX)
if(NOT VL_WINDOWS_PREFIX AND DEFINED ENV{VL_WINDOWS_PREFIX})
  set(VL_WINDOWS_PREFIX "$ENV{VL_WINDOWS_PREFIX}")
endif()

set(CMAKE_FIND_ROOT_PATH ${VL_WINDOWS_PREFIX} /usr/${VL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# zlib: its static libz.a, not its import library libz.dll.a (the project asks for static
# libraries of the rest once the compiler is known: cmake/Windows.cmake).
set(ZLIB_USE_STATIC_LIBS ON)

# pkg-config reads the .pc files of the two Windows trees, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR}
    "${VL_WINDOWS_PREFIX}/lib/pkgconfig:/usr/${VL_MINGW_TRIPLE}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# The runtimes go into every program: no libstdc++-6.dll, libgcc_s_seh-1.dll or
# libwinpthread-1.dll to ship.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# ctest and test discovery start the test programs through wine, in a wine prefix of the
# build tree's own.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run ${CMAKE_BINARY_DIR}/wine)
endif()
