#!/usr/bin/env bash
# Cross-builds the program and its tests for 64-bit Windows with Debian's
# mingw-w64 (cmake/mingw-w64.cmake) and runs the tests under Wine. The
# libraries the tests and the build need are built for Windows first, once,
# into build-windows-deps/: GoogleTest from Debian's googletest sources,
# utf8proc from Debian's source package of the version the Linux build
# links (the same tables on both). Needs g++-mingw-w64-x86-64-posix, wine64
# and googletest, and deb-src lines for `apt-get source`.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${QUILLON_WINDOWS_BUILD:-build-windows}
deps=$PWD/${QUILLON_WINDOWS_DEPS:-build-windows-deps}
jobs=$(nproc 2>/dev/null || echo 2)
toolchain=$PWD/cmake/mingw-w64.cmake
export QUILLON_WINEPREFIX=$deps/wine

for tool in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-gcc-posix; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (g++-mingw-w64-x86-64-posix)" >&2; exit 1; }
done
if ! command -v wine64 >/dev/null && [ ! -x /usr/lib/wine/wine64 ] && ! command -v wine >/dev/null; then
  echo "Wine is not installed (wine64)" >&2
  exit 1
fi
[ -f /usr/src/googletest/CMakeLists.txt ] || { echo "GoogleTest's sources are not installed (googletest)" >&2; exit 1; }

mkdir -p "$deps"
# A dependency is built once per version; the stamp names what was built.
built() { [ -f "$deps/prefix/.stamp-$1" ]; }
stamp() { touch "$deps/prefix/.stamp-$1"; }

gtest_version=$(dpkg-query -W -f='${Version}' googletest 2>/dev/null || echo unknown)
if ! built "googletest-$gtest_version"; then
  echo "-- GoogleTest $gtest_version for Windows"
  rm -rf "$deps/googletest"
  cmake -S /usr/src/googletest -B "$deps/googletest" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps/prefix" >/dev/null
  cmake --build "$deps/googletest" -j "$jobs" >/dev/null
  cmake --install "$deps/googletest" >/dev/null
  stamp "googletest-$gtest_version"
fi

# The source package of the very version the Linux build links.
utf8proc_version=$(dpkg-query -W -f='${Version}' libutf8proc-dev 2>/dev/null || true)
if [ -n "$utf8proc_version" ] && ! built "utf8proc-$utf8proc_version"; then
  echo "-- utf8proc $utf8proc_version for Windows"
  rm -rf "$deps/utf8proc-download" "$deps/utf8proc-src" "$deps/utf8proc"
  mkdir -p "$deps/utf8proc-download" "$deps/utf8proc-src"
  (cd "$deps/utf8proc-download" && apt-get source -qq --download-only "utf8proc=$utf8proc_version" >/dev/null 2>&1) || {
    echo "apt-get source utf8proc=$utf8proc_version failed: are deb-src lines enabled?" >&2
    exit 1
  }
  tar -xzf "$deps"/utf8proc-download/utf8proc_*.orig.tar.gz -C "$deps/utf8proc-src" --strip-components=1
  cmake -S "$deps/utf8proc-src" -B "$deps/utf8proc" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DCMAKE_INSTALL_PREFIX="$deps/prefix" >/dev/null
  cmake --build "$deps/utf8proc" -j "$jobs" >/dev/null
  cmake --install "$deps/utf8proc" >/dev/null
  stamp "utf8proc-$utf8proc_version"
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DQUILLON_WINDOWS_DEPS="$deps/prefix" >/dev/null
cmake --build "$build" -j "$jobs"
status=0
ctest --test-dir "$build" --output-on-failure -j "$jobs" || status=$?
# The Wine server would linger a few seconds after the last program.
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
WINEPREFIX=$QUILLON_WINEPREFIX "$wineserver" -k 2>/dev/null || true
exit "$status"
