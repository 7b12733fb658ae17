# Sourced by the scripts that build the libraries of the markup module
# (scripts/markup_deps.sh for this system, scripts/windows_deps.sh,
# scripts/build_wasm.sh): zlib, minizip and
# libxml2 from Debian's source packages of the very versions the Linux
# build links, Debian's patches applied (dpkg-source), static, into
# DEPS/prefix. libxml2 is built with what the module uses alone: the XML
# and HTML parsers and the tree, no network, no catalogs, no ICU or iconv
# (its own tables: the module hands it UTF-8).
# Needs enable_sources from scripts/utf8proc_source.sh.

# The name of what was built: the versions, and the recipe's own number,
# raised when what this file does changes.
markup_stamp() {
  echo "markup-2-$(dpkg-query -W -f='${Version}+' zlib1g-dev libminizip-dev libxml2-dev | tr -c 'A-Za-z0-9.+~\n' _)"
}

# fetch_source DEPS PACKAGE VERSION: the unpacked, patched source in
# DEPS/PACKAGE-src.
fetch_source() {
  local deps=$1 package=$2 version=$3
  local download=$deps/$package-download
  rm -rf "$download" "$deps/$package-src"
  mkdir -p "$download"
  get() { (cd "$download" && apt-get source -qq --download-only "$package=$version" >/dev/null 2>&1); }
  get || { enable_sources && get; } || {
    echo "apt-get source $package=$version failed: are deb-src lines enabled?" >&2
    return 1
  }
  (cd "$download" && dpkg-source -q --no-check -x ./*.dsc "$deps/$package-src" >/dev/null)
}

# build_markup_libraries DEPS TOOLCHAIN JOBS: zlib, minizip and libxml2
# into DEPS/prefix (TOOLCHAIN "" for this system); position-independent,
# so that the shared library can take them in. libxml2 keeps its thread support: its build without
# it does not compile where pthread.h exists (WebAssembly's stubs serve).
build_markup_libraries() {
  local deps=$1 toolchain=$2 jobs=$3
  local common=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_POSITION_INDEPENDENT_CODE=ON)
  [ -z "$toolchain" ] || common+=("-DCMAKE_TOOLCHAIN_FILE=$toolchain")
  local zlib_version minizip_version libxml2_version
  zlib_version=$(dpkg-query -W -f='${source:Version}' zlib1g-dev)
  minizip_version=$(dpkg-query -W -f='${source:Version}' libminizip-dev)
  libxml2_version=$(dpkg-query -W -f='${source:Version}' libxml2-dev)
  mkdir -p "$deps/prefix"

  # Neither zlib's own CMake build (which the Debian sources no longer
  # configure) nor minizip's autotools: their C files, compiled as they are.
  fetch_source "$deps" zlib "$zlib_version"
  mkdir -p "$deps/zlib" "$deps/prefix/include" "$deps/prefix/lib"
  local z=$deps/zlib-src
  cat >"$deps/zlib/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(zlib C)
add_library(z STATIC $z/adler32.c $z/compress.c $z/crc32.c $z/deflate.c $z/infback.c $z/inffast.c
  $z/inflate.c $z/inftrees.c $z/trees.c $z/uncompr.c $z/zutil.c)
CMAKE
  cmake -S "$deps/zlib" -B "$deps/zlib/build" "${common[@]}" >/dev/null
  cmake --build "$deps/zlib/build" -j "$jobs" >/dev/null
  cp "$z/zlib.h" "$z/zconf.h" "$deps/prefix/include/"
  cp "$deps/zlib/build/libz.a" "$deps/prefix/lib/"

  fetch_source "$deps" minizip "$minizip_version"
  mkdir -p "$deps/minizip"
  cat >"$deps/minizip/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(minizip C)
add_library(minizip STATIC $deps/minizip-src/unzip.c $deps/minizip-src/zip.c $deps/minizip-src/ioapi.c)
target_include_directories(minizip PRIVATE $deps/prefix/include)
target_compile_definitions(minizip PRIVATE USE_FILE32API NOCRYPT NOUNCRYPT)
CMAKE
  cmake -S "$deps/minizip" -B "$deps/minizip/build" "${common[@]}" >/dev/null
  cmake --build "$deps/minizip/build" -j "$jobs" >/dev/null
  mkdir -p "$deps/prefix/include/minizip"
  cp "$deps/minizip-src"/{unzip.h,zip.h,ioapi.h} "$deps/prefix/include/minizip/"
  cp "$deps/minizip/build/libminizip.a" "$deps/prefix/lib/"

  fetch_source "$deps" libxml2 "$libxml2_version"
  local off=()
  for o in C14N CATALOG DEBUG DOCB FTP HTTP ICONV ICU LZMA MODULES PATTERN PROGRAMS PYTHON READER \
    REGEXPS SCHEMAS SCHEMATRON TESTS VALID WRITER XINCLUDE XPATH XPTR ZLIB LEGACY; do
    off+=("-DLIBXML2_WITH_$o=OFF")
  done
  # LIBXML_STATIC: no dllexport on Windows, which would give every program
  # that links it an export table (and CMake an import library of its own).
  cmake -S "$deps/libxml2-src" -B "$deps/libxml2" "${common[@]}" -DCMAKE_C_FLAGS=-DLIBXML_STATIC \
    -DBUILD_SHARED_LIBS=OFF -DCMAKE_INSTALL_PREFIX="$deps/prefix" \
    -DLIBXML2_WITH_THREADS=ON -DLIBXML2_WITH_ISO8859X=ON "${off[@]}" >/dev/null
  cmake --build "$deps/libxml2" -j "$jobs" >/dev/null
  cmake --install "$deps/libxml2" >/dev/null
}
