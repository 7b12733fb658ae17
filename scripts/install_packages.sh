#!/usr/bin/env bash
# Installs the Debian packages that the build or the tests need, where they
# are missing.
#   bash scripts/install_packages.sh build   the program: compiler, CMake, Ninja, libraries (and
#                                            what scripts/markup_deps.sh needs)
#   bash scripts/install_packages.sh test    the build set, plus GoogleTest, Google Benchmark,
#                                            clang, valgrind and the other test tools
#   bash scripts/install_packages.sh windows the cross compiler, Wine and GoogleTest's sources
#                                            (scripts/windows_deps.sh)
#   bash scripts/install_packages.sh wasm    emscripten and utf8proc's version, for the
#                                            WebAssembly build (scripts/build_wasm.sh)
#   bash scripts/install_packages.sh python  Debian's Python with its headers, setuptools,
#                                            build, venv and pytest, for the Python package
#                                            (scripts/build_python.sh)
# As root it runs apt-get; otherwise it names the missing packages and stops
# with status 1. Where there is no dpkg (not a Debian-like system) it lists
# the packages to look for and leaves the rest to the build.
set -euo pipefail

# libxml2, minizip and zlib: their versions, and their Debian sources
# unpacked by dpkg-source (scripts/markup_deps.sh); PCRE2 the same way.
build_packages=(cmake ninja-build g++ libutf8proc-dev libxml2-dev libminizip-dev zlib1g-dev dpkg-dev
  libpcre2-dev)
# The cross builds take the libraries' versions from the -dev packages and
# unpack their Debian sources with dpkg-source.
windows_packages=(g++-mingw-w64-x86-64-posix wine64 googletest libxml2-dev libminizip-dev zlib1g-dev
  dpkg-dev libpcre2-dev)
# The WebAssembly build; its tests drive Debian's Chromium.
wasm_packages=(cmake ninja-build libutf8proc-dev libxml2-dev libminizip-dev zlib1g-dev dpkg-dev
  libpcre2-dev emscripten)
# The Python package, built offline with Debian's tools and tested in a venv.
python_packages=(cmake ninja-build g++ libutf8proc-dev libxml2-dev libminizip-dev zlib1g-dev dpkg-dev
  libpcre2-dev
  python3-dev python3-setuptools python3-wheel python3-build python3-pip python3-venv python3-pytest
  python3-mypy)
test_packages=("${build_packages[@]}"
  clang libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev valgrind clang-format
  perl libpalm-perl libpalm-pdb-perl man-db groff-base strace git pkgconf
  "${windows_packages[@]}" "${wasm_packages[@]}" chromium "${python_packages[@]}")

case "${1:-}" in
  build) packages=("${build_packages[@]}") ;;
  test) packages=("${test_packages[@]}") ;;
  windows) packages=("${windows_packages[@]}") ;;
  wasm) packages=("${wasm_packages[@]}") ;;
  python) packages=("${python_packages[@]}") ;;
  *)
    echo "usage: bash $0 build|test|windows|wasm|python" >&2
    exit 2
    ;;
esac

if ! command -v dpkg-query >/dev/null 2>&1; then
  echo "no dpkg here: install the equivalents of these Debian packages (see README.md, Other systems):"
  echo "  ${packages[*]}"
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done
# The WebAssembly tests run under Node.js with npm. A Node.js from
# elsewhere (with its own npm) counts: Debian's npm would clash with it.
if [ "$1" = test ]; then
  command -v node >/dev/null 2>&1 || missing+=(nodejs)
  command -v npm >/dev/null 2>&1 || missing+=(npm)
fi
if [ "${#missing[@]}" -eq 0 ]; then
  echo "the $1 packages are installed"
  exit 0
fi

if [ "$(id -u)" != 0 ]; then
  echo "missing packages: ${missing[*]}"
  echo "install them as root, then run this again:"
  echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}"
  exit 1
fi

echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# Other installs may hold the lock: wait for them rather than fail.
apt-get -o DPkg::Lock::Timeout=900 update -qq
apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"
