# Sourced by the scripts that cross-build zlib (scripts/windows_deps.sh,
# scripts/build_wasm.sh), after scripts/utf8proc_source.sh (enable_sources):
# Debian's source package of the very version the Linux build links.

# build_zlib DEPS TOOLCHAIN JOBS VERSION: fetches zlib VERSION's sources
# into DEPS and installs its static library and headers into DEPS/prefix.
build_zlib() {
  local deps=$1 toolchain=$2 jobs=$3 version=$4
  rm -rf "$deps/zlib-download" "$deps/zlib-src" "$deps/zlib" "$deps/zlib-project"
  mkdir -p "$deps/zlib-download" "$deps/zlib-src" "$deps/zlib-project" "$deps/prefix/lib" \
    "$deps/prefix/include"
  fetch() { (cd "$deps/zlib-download" && apt-get source -qq --download-only "zlib=$version" >/dev/null 2>&1); }
  fetch || { enable_sources && fetch; } || {
    echo "apt-get source zlib=$version failed: are deb-src lines enabled?" >&2
    return 1
  }
  tar -xf "$deps"/zlib-download/zlib_*.orig.tar.* -C "$deps/zlib-src" --strip-components=1
  # Debian's sources leave out the Windows resource files that zlib's own
  # CMakeLists wants, so the library's C files are built by a project of
  # ours: the static library alone, linked in as utf8proc is.
  local src=$deps/zlib-src
  cat >"$deps/zlib-project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(zlib_static C)
add_library(z STATIC $(cd "$src" && for f in adler32 compress crc32 deflate gzclose gzlib gzread \
  gzwrite infback inffast inflate inftrees trees uncompr zutil; do printf '%s/%s.c ' "$src" "$f"; done))
if(NOT WIN32)
  target_compile_definitions(z PRIVATE HAVE_UNISTD_H)
endif()
CMAKE
  [ -f "$src/zconf.h" ] || cp "$src/zconf.h.included" "$src/zconf.h"
  cmake -S "$deps/zlib-project" -B "$deps/zlib" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$deps/zlib" -j "$jobs" >/dev/null
  cp "$deps/zlib/libz.a" "$deps/prefix/lib/"
  cp "$src/zlib.h" "$src/zconf.h" "$deps/prefix/include/"
}
