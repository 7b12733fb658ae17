#!/usr/bin/env bash
# Makes ready what the Windows build needs (cmake/mingw-w64.cmake): Debian's
# mingw-w64 compilers and Wine (installed as root where missing), then,
# built for Windows once into build-windows-deps/prefix, GoogleTest from
# Debian's googletest sources, and utf8proc, zlib, minizip, libxml2 and
# PCRE2 from Debian's source packages of the very versions the Linux build
# links (the same tables, parsers and matching on both).
# `apt-get source` needs deb-src lines; as root this adds them where missing.
set -euo pipefail
cd "$(dirname "$0")/.."
deps=$PWD/build-windows-deps
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -le 8 ] || jobs=8  # the machine is shared
toolchain=$PWD/cmake/mingw-w64.cmake

bash scripts/install_packages.sh windows

. scripts/utf8proc_source.sh
. scripts/markup_source.sh
. scripts/pcre2_source.sh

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
  build_utf8proc "$deps" "$toolchain" "$jobs" "$utf8proc_version"
  stamp "utf8proc-$utf8proc_version"
fi

markup=$(markup_stamp)
if ! built "$markup"; then
  echo "-- zlib, minizip and libxml2 for Windows"
  build_markup_libraries "$deps" "$toolchain" "$jobs"
  stamp "$markup"
fi
pcre2_version=$(dpkg-query -W -f='${Version}' libpcre2-dev 2>/dev/null || true)
if [ -n "$pcre2_version" ] && ! built "pcre2-$pcre2_version"; then
  echo "-- PCRE2 $pcre2_version for Windows"
  build_pcre2 "$deps" "$toolchain" "$jobs" "$pcre2_version"
  stamp "pcre2-$pcre2_version"
fi
