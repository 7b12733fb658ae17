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
[ "$jobs" -le 8 ] || jobs=8  # the machine is shared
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

# One Windows program kept running while the tests run: Wine's server and
# its service processes start with it, on no terminal or pipe of ours,
# and stay for every test. Otherwise each test that happens to start them
# lends them its output pipe, and ctest waits until they leave.
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
hold=$deps/hold
rm -f "$hold"
mkfifo "$hold"
# Opened for reading and writing, the FIFO never ends: cmd waits on it
# until it is ended.
cmake/wine-run.sh cmd <>"$hold" >/dev/null 2>&1 &
holder=$!
finish() {
  kill "$holder" 2>/dev/null || true
  wait "$holder" 2>/dev/null || true
  WINEPREFIX=$QUILLON_WINEPREFIX "$wineserver" -k 2>/dev/null || true
  rm -f "$hold"
}
trap finish EXIT

cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DQUILLON_WINDOWS_DEPS="$deps/prefix" >/dev/null
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"

# The same inputs and switches through the Linux build and the Windows one.
linux=${QUILLON_LINUX_BUILD:-build}
if [ ! -x "$linux/quillon" ]; then
  cmake -S . -B "$linux" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$linux" -j "$jobs" --target quillon
fi
bash tests/compare_builds.sh "$linux/quillon" "$build/quillon.exe" cmake/wine-run.sh
