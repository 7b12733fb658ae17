# Sourced by the scripts that cross-build utf8proc (scripts/windows_deps.sh,
# scripts/build_wasm.sh): Debian's source package of the very version the
# Linux build links, so that every build has the same tables.

# deb-src lines beside the deb lines of Debian's archive, for apt-get source.
enable_sources() {
  local list=/etc/apt/sources.list.d/debian.sources
  [ "$(id -u)" = 0 ] && [ -f "$list" ] || return 1
  echo "-- adding deb-src lines for Debian's archive"
  sed 's/^Types: deb$/Types: deb-src/' "$list" >/etc/apt/sources.list.d/quillon-deb-src.sources
  apt-get -o DPkg::Lock::Timeout=900 update -qq
}

# build_utf8proc DEPS TOOLCHAIN JOBS VERSION: fetches utf8proc VERSION's
# sources into DEPS and installs it, static, into DEPS/prefix.
build_utf8proc() {
  local deps=$1 toolchain=$2 jobs=$3 version=$4
  rm -rf "$deps/utf8proc-download" "$deps/utf8proc-src" "$deps/utf8proc"
  mkdir -p "$deps/utf8proc-download" "$deps/utf8proc-src" "$deps/prefix"
  fetch() { (cd "$deps/utf8proc-download" && apt-get source -qq --download-only "utf8proc=$version" >/dev/null 2>&1); }
  fetch || { enable_sources && fetch; } || {
    echo "apt-get source utf8proc=$version failed: are deb-src lines enabled?" >&2
    return 1
  }
  tar -xzf "$deps"/utf8proc-download/utf8proc_*.orig.tar.gz -C "$deps/utf8proc-src" --strip-components=1
  cmake -S "$deps/utf8proc-src" -B "$deps/utf8proc" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DCMAKE_INSTALL_PREFIX="$deps/prefix" >/dev/null
  cmake --build "$deps/utf8proc" -j "$jobs" >/dev/null
  cmake --install "$deps/utf8proc" >/dev/null
}
