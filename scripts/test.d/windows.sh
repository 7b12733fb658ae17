#!/usr/bin/env bash
# Cross-builds the program and its tests for 64-bit Windows with Debian's
# mingw-w64 (cmake/mingw-w64.cmake), runs the tests under Wine, then runs
# the Linux and the Windows build side by side on the same inputs and
# switches (tests/compare_builds.sh). scripts/windows_deps.sh makes ready
# what the build needs first.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${QUILLON_WINDOWS_BUILD:-build-windows}
deps=$PWD/build-windows-deps
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -le 8 ] || jobs=8  # the machine is shared
toolchain=$PWD/cmake/mingw-w64.cmake
export QUILLON_WINEPREFIX=$deps/wine

bash scripts/windows_deps.sh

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
# A program run to its end, on no pipe either: once it is done, the server
# and its services are up, whichever of the two started them.
cmake/wine-run.sh cmd /c exit 0 </dev/null >/dev/null 2>&1
finish() {
  kill "$holder" 2>/dev/null || true
  wait "$holder" 2>/dev/null || true
  WINEPREFIX=$QUILLON_WINEPREFIX "$wineserver" -k 2>/dev/null || true
  rm -f "$hold"
}
trap finish EXIT

cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"

# The same inputs and switches through the Linux build and the Windows one.
linux=${QUILLON_LINUX_BUILD:-build}
if [ ! -x "$linux/quillon" ]; then
  cmake -S . -B "$linux" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$linux" -j "$jobs" --target quillon
fi
bash tests/compare_builds.sh "$linux/quillon" "$build/quillon.exe" cmake/wine-run.sh

# Ctrl-C: Wine hands SIGINT to the program as CTRL_C_EVENT. The run is
# stopped while it writes its temporary file, which must go with it, and
# the old database must stay.
interrupt=$(mktemp -d "${TMPDIR:-/tmp}/quillon-interrupt-XXXXXX")
head -c 120000000 /dev/zero | tr '\0' a >"$interrupt/big.txt"
echo old >"$interrupt/out.pdb"
root=$PWD
(cd "$interrupt" && exec "$root/cmake/wine-run.sh" "$root/$build/quillon.exe" big.txt out.pdb Big >/dev/null) &
run=$!
seen=0
for _ in $(seq 1 200); do
  if compgen -G "$interrupt/.out.pdb.*.tmp" >/dev/null; then seen=1; break; fi
  sleep 0.05
done
if [ "$seen" = 1 ]; then kill -INT "$run"; fi
status=0
wait "$run" || status=$?
left=$(find "$interrupt" -name '.out.pdb.*' | wc -l)
old=$(cat "$interrupt/out.pdb")
rm -rf "$interrupt"
if [ "$seen" = 0 ]; then
  echo "interrupt: SKIPPED (the run ended before its temporary file was seen)"
elif [ "$status" = 0 ] || [ "$left" != 0 ] || [ "$old" != old ]; then
  echo "interrupt: FAILED (status $status, $left temporary files left, the old database $old)"
  exit 1
else
  echo "interrupt: the temporary file went with the run (status $status), the old database stays"
fi

# The installed library on Windows: the DLL with its import library and
# the static archive, each linked to a small C program through
# pkg-config, writing and reading the golden files under Wine.
library=$(mktemp -d "${TMPDIR:-/tmp}/quillon-windows-library-XXXXXX")
cmake --install "$build" --prefix "$library/prefix" >/dev/null
export PKG_CONFIG_PATH=$library/prefix/lib/pkgconfig
cc=x86_64-w64-mingw32-gcc-posix
flags=(-std=c99 -Wall -Wextra -Wpedantic -Werror)
# shellcheck disable=SC2046
"$cc" "${flags[@]}" tests/library_install/convert.c -o "$library/prefix/bin/convert-shared.exe" \
  $(pkg-config --cflags --libs quillon)
# shellcheck disable=SC2046
"$cc" "${flags[@]}" tests/library_install/convert.c -o "$library/prefix/bin/convert-static.exe" \
  $(pkg-config --static --cflags quillon) -DQUILLON_STATIC -static $(pkg-config --static --libs quillon)
failed=0
for kind in shared static; do
  for name in 4097 crlf-cut binary; do
    program=$library/prefix/bin/convert-$kind.exe
    cmake/wine-run.sh "$program" e "tests/golden/input/$name" "$library/$name.pdb" "$name" - 0 0 0 0 0 >/dev/null &&
      cmp -s "$library/$name.pdb" "tests/golden/pdb/$name.pdb" &&
      cmake/wine-run.sh "$program" d "$library/$name.pdb" "$library/$name.txt" x - 0 0 0 0 0 >/dev/null &&
      cmp -s "$library/$name.txt" "tests/golden/text/$name.crlf" ||
      { echo "library ($kind): $name unlike the golden files"; failed=1; }
  done
done
rm -rf "$library"
[ "$failed" = 0 ] || exit 1
echo "library: the DLL and the static archive write and read the golden files"
