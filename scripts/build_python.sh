#!/usr/bin/env bash
# Builds the Python package: one wheel in build-python/dist/, with the
# library's static archive (and the C++ runtime) inside its extension, so
# that it needs no other file:
#   1. Debian's Python tools, installed as root where missing
#      (scripts/install_packages.sh python);
#   2. the library's static archive, libquillon.a, position-independent
#      (the CMake build with its tests left out), over zlib, minizip and
#      libxml2 built static from Debian's sources (scripts/markup_deps.sh),
#      so that the extension needs no shared library of theirs;
#   3. the wheel, from a copy of python/, offline: no build isolation,
#      so nothing is downloaded.
# Debian's Python (/usr/bin/python3) builds it, whatever python3 is first on
# PATH; QUILLON_PYTHON names another.
#   QUILLON_PYTHON_BUILD  the build folder (default build-python)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=${QUILLON_PYTHON_BUILD:-$root/build-python}
case "$out" in /*) ;; *) out=$root/$out ;; esac
python=${QUILLON_PYTHON:-/usr/bin/python3}
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -le 8 ] || jobs=8  # the machine is shared

bash scripts/install_packages.sh python
bash scripts/markup_deps.sh

echo "-- the library's static archive"
cmake -S . -B "$out/lib" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLON_BUILD_TESTS=OFF >/dev/null
cmake --build "$out/lib" -j "$jobs" --target quillon_static_archive quillon

echo "-- the wheel"
src=$out/src
rm -rf "$src" "$out/dist"
mkdir -p "$src" "$out/dist"
cp -r python/pyproject.toml python/setup.py python/README.md python/src LICENSE licenses "$src/"
QUILLON_INCLUDE=$root/lib/include QUILLON_STATIC_LIBRARY=$out/lib/libquillon.a \
  "$python" -m build --no-isolation --wheel --outdir "$out/dist" "$src" >"$out/wheel.log" 2>&1 ||
  { cat "$out/wheel.log"; exit 1; }
wheel=$(ls "$out"/dist/*.whl)
echo "-- built: $wheel ($(stat -c %s "$wheel") bytes)"
