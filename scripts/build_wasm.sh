#!/usr/bin/env bash
# Builds the library for WebAssembly with Debian's emscripten and makes of it
# the npm package (build-wasm/package/) and the offline page
# (build-wasm/web/, index.html at its top):
#   1. emscripten and utf8proc's version, installed as root where missing
#      (scripts/install_packages.sh wasm);
#   2. utf8proc, zlib, minizip, libxml2 and PCRE2 for WebAssembly from
#      Debian's source packages of the very versions the Linux build links
#      (as scripts/windows_deps.sh does for Windows; deb-src lines added as
#      root where missing), once per version;
#   3. lib/ with the C interface, single-threaded (wasm/CMakeLists.txt);
#   4. the package from wasm/ and the page from web/.
#   QUILLON_WASM_BUILD  the build folder (default build-wasm)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=${QUILLON_WASM_BUILD:-$root/build-wasm}
case "$out" in /*) ;; *) out=$root/$out ;; esac
deps=$out/deps
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -le 8 ] || jobs=8  # the machine is shared

bash scripts/install_packages.sh wasm
# Debian's emscripten runs its JavaScript tools under the machine's Node.js,
# which finds Debian's acorn only through NODE_PATH.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
toolchain=/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake

. scripts/utf8proc_source.sh
. scripts/markup_source.sh
. scripts/pcre2_source.sh

mkdir -p "$deps/prefix"
utf8proc_version=$(dpkg-query -W -f='${Version}' libutf8proc-dev)
if [ ! -f "$deps/prefix/.stamp-utf8proc-$utf8proc_version" ]; then
  echo "-- utf8proc $utf8proc_version for WebAssembly"
  rm -rf "$deps/prefix"
  build_utf8proc "$deps" "$toolchain" "$jobs" "$utf8proc_version"
  touch "$deps/prefix/.stamp-utf8proc-$utf8proc_version"
fi
markup=$(markup_stamp)
if [ ! -f "$deps/prefix/.stamp-$markup" ]; then
  echo "-- zlib, minizip and libxml2 for WebAssembly"
  build_markup_libraries "$deps" "$toolchain" "$jobs"
  touch "$deps/prefix/.stamp-$markup"
fi
# PCRE2 the same way (after utf8proc, whose build starts the prefix anew).
pcre2_version=$(dpkg-query -W -f='${Version}' libpcre2-dev)
if [ ! -f "$deps/prefix/.stamp-pcre2-$pcre2_version" ]; then
  echo "-- PCRE2 $pcre2_version for WebAssembly"
  build_pcre2 "$deps" "$toolchain" "$jobs" "$pcre2_version"
  touch "$deps/prefix/.stamp-pcre2-$pcre2_version"
fi

echo "-- the library for WebAssembly"
cmake -S wasm -B "$out/lib" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DQUILLON_UTF8PROC_PREFIX="$deps/prefix" >/dev/null
cmake --build "$out/lib" -j "$jobs"

# The version of the program, which the package carries too.
version=$(sed -n 's/^project(quillon VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "no version in CMakeLists.txt" >&2; exit 1; }

echo "-- the npm package quillon-wasm $version"
package=$out/package
rm -rf "$package"
mkdir -p "$package"
cp wasm/index.js wasm/api.js wasm/index.d.ts wasm/README.md "$package/"
# The licence, and that of utf8proc, which the module carries.
cp LICENSE "$package/"
mkdir -p "$package/licenses" && cp licenses/*.txt "$package/licenses/"
cp "$out/lib/quillon.mjs" "$out/lib/quillon.wasm" "$package/"
sed "s/@VERSION@/$version/" wasm/package.json.in >"$package/package.json"

echo "-- the page"
web=$out/web
rm -rf "$web"
mkdir -p "$web"
cp web/index.html web/style.css web/page.js "$web/"
cp LICENSE "$web/"
mkdir -p "$web/licenses" && cp licenses/*.txt "$web/licenses/"
# One classic script holds the module with its .wasm and the API over it:
# a page opened from file:// may load that, but no module script.
{
  cat "$out/lib/quillon_page.js"
  echo
  sed 's/^export //' wasm/api.js
} >"$web/quillon.js"

wasm_size=$(stat -c %s "$package/quillon.wasm")
wasm_gz=$(gzip -9 -c "$package/quillon.wasm" | wc -c)
echo "-- built: $package (quillon.wasm $wasm_size bytes, $wasm_gz gzipped), $web/index.html"
