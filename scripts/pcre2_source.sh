# Sourced by the scripts that cross-build PCRE2 (scripts/windows_deps.sh,
# scripts/build_wasm.sh): Debian's source package of the very version the
# Linux build links (libpcre2-dev), with Debian's changes applied
# (dpkg-source -x), so that every build matches expressions alike. Needs
# enable_sources from scripts/utf8proc_source.sh.

# build_pcre2 DEPS TOOLCHAIN JOBS VERSION [CMAKE OPTIONS...]: fetches PCRE2
# VERSION's sources into DEPS and installs its 8-bit library, static,
# without JIT (WebAssembly has none; one set of rules for every build),
# into DEPS/prefix.
build_pcre2() {
  local deps=$1 toolchain=$2 jobs=$3 version=$4
  shift 4
  rm -rf "$deps/pcre2-download" "$deps/pcre2-src" "$deps/pcre2"
  mkdir -p "$deps/pcre2-download" "$deps/prefix"
  fetch() { (cd "$deps/pcre2-download" && apt-get source -qq --download-only "pcre2=$version" >/dev/null 2>&1); }
  fetch || { enable_sources && fetch; } || {
    echo "apt-get source pcre2=$version failed: are deb-src lines enabled?" >&2
    return 1
  }
  dpkg-source -q --no-check -x "$deps"/pcre2-download/pcre2_*.dsc "$deps/pcre2-src" >/dev/null
  cmake -S "$deps/pcre2-src" -B "$deps/pcre2" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON \
    -DPCRE2_BUILD_PCRE2_8=ON -DPCRE2_BUILD_PCRE2_16=OFF -DPCRE2_BUILD_PCRE2_32=OFF \
    -DPCRE2_SUPPORT_JIT=OFF -DPCRE2_BUILD_PCRE2GREP=OFF -DPCRE2_BUILD_TESTS=OFF \
    -DPCRE2_SUPPORT_LIBBZ2=OFF -DPCRE2_SUPPORT_LIBZ=OFF -DPCRE2_SUPPORT_LIBEDIT=OFF \
    -DPCRE2_SUPPORT_LIBREADLINE=OFF -DCMAKE_INSTALL_PREFIX="$deps/prefix" "$@" >/dev/null
  cmake --build "$deps/pcre2" -j "$jobs" >/dev/null
  cmake --install "$deps/pcre2" >/dev/null
}
