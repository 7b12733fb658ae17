#!/usr/bin/env bash
# Makes ready what the Windows build needs (cmake/mingw-w64.cmake): Debian's
# mingw-w64 compilers and Wine (installed as root where missing), then,
# built for Windows once into build-windows-deps/prefix, GoogleTest from
# Debian's googletest sources and utf8proc from Debian's source package of
# the very version the Linux build links (the same tables on both).
# `apt-get source` needs deb-src lines; as root this adds them where missing.
set -euo pipefail
cd "$(dirname "$0")/.."
deps=$PWD/build-windows-deps
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -le 8 ] || jobs=8  # the machine is shared
toolchain=$PWD/cmake/mingw-w64.cmake

bash scripts/install_packages.sh windows

# deb-src lines beside the deb lines of Debian's archive, for apt-get source.
enable_sources() {
  local list=/etc/apt/sources.list.d/debian.sources
  [ "$(id -u)" = 0 ] && [ -f "$list" ] || return 1
  echo "-- adding deb-src lines for Debian's archive"
  sed 's/^Types: deb$/Types: deb-src/' "$list" >/etc/apt/sources.list.d/quillon-deb-src.sources
  apt-get update -qq
}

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
  fetch() { (cd "$deps/utf8proc-download" && apt-get source -qq --download-only "utf8proc=$utf8proc_version" >/dev/null 2>&1); }
  fetch || { enable_sources && fetch; } || {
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
