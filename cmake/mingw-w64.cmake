# Cross build for 64-bit Windows with Debian's mingw-w64 compilers:
#   bash scripts/windows_deps.sh
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# The posix thread model is the one whose libstdc++ has std::thread. Every
# program is linked statically, so quillon.exe needs no DLL beyond the
# system's (KERNEL32, msvcrt, SHELL32). Tests and test discovery run the
# programs through Wine (cmake/wine-run.sh). Libraries built for Windows by the
# project itself (GoogleTest, utf8proc) are looked for under
# QUILLON_WINDOWS_PREFIX, by default where scripts/windows_deps.sh puts them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUILLON_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUILLON_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUILLON_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${QUILLON_MINGW}-windres)

get_filename_component(QUILLON_SOURCE_ROOT ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
set(QUILLON_WINDOWS_PREFIX ${QUILLON_SOURCE_ROOT}/build-windows-deps/prefix
    CACHE PATH "Prefix of libraries built for Windows (GoogleTest, utf8proc)")
set(CMAKE_FIND_ROOT_PATH /usr/${QUILLON_MINGW} ${QUILLON_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
