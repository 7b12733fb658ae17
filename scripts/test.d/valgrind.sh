#!/usr/bin/env bash
# Runs the program of the normal build under valgrind's memcheck on real
# conversions in both directions, with every switch combination and with
# damaged databases: no memory error and no leak, or the script fails.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${QUILLON_VALGRIND_BUILD:-build}
quillon="$build/quillon"
if [ ! -x "$quillon" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target quillon
fi
if ! command -v valgrind >/dev/null; then
  echo "valgrind is not installed" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
log="$work/valgrind.log"
check() {
  local expect=$1
  shift
  local status=0
  valgrind --quiet --error-exitcode=99 --suppressions=scripts/test.d/valgrind.supp --leak-check=full --show-leak-kinds=all --errors-for-leak-kinds=all \
    --log-file="$log" "$quillon" "$@" >/dev/null || status=$?
  if [ "$status" != "$expect" ]; then
    echo "valgrind: quillon $* ended with $status, expected $expect"
    cat "$log"
    exit 1
  fi
}

# A text of a few records with CR LF, lone CR, control bytes and high bytes.
head -c 20000 samples/alice29.txt > "$work/a.txt"
printf 'one\r\ntwo\rthree\n\x01\x02\x80\xff end' >> "$work/a.txt"
for switches in "" "-b" "-n" "-n -b" "-r -c5"; do
  # shellcheck disable=SC2086
  check 0 $switches "$work/a.txt" "$work/a.pdb" "Valgrind"
  check 0 -d "$work/a.pdb" "$work/back.txt"
  check 0 -d -b "$work/a.pdb" "$work/back.txt"
done
: > "$work/empty.txt"
check 0 "$work/empty.txt" "$work/empty.pdb" "Empty"
check 0 -d "$work/empty.pdb" "$work/empty.back"

# Failures: usage, missing file, same file, full device, damaged databases.
check 1
check 2 "$work/missing.txt" "$work/x.pdb" "X"
check 2 "$work/a.txt" "$work/a.txt" "X"
check 4 "$work/a.txt" /dev/full "X"
check 4 -d "$work/a.pdb" /dev/full
head -c 300 "$work/a.pdb" > "$work/cut.pdb"
check 3 -d "$work/cut.pdb" "$work/cut.txt"
head -c 60 "$work/a.pdb" > "$work/short.pdb"
check 3 -d "$work/short.pdb" "$work/short.txt"
# The other Palm books: zTXT written and read back, then every seed of
# their fuzz targets read (the seeds start with the targets' mode byte).
check 0 --ztxt "$work/a.txt" "$work/z.pdb" "Valgrind"
check 0 -d --utf8 "$work/z.pdb" "$work/z.txt"
head -c 3000 "$work/z.pdb" > "$work/zcut.pdb"
check 3 -d "$work/zcut.pdb" "$work/zcut.txt"
for seed in fuzz/corpus/ztxt/* fuzz/corpus/ereader/* fuzz/corpus/mobi/*; do
  tail -c +2 "$seed" > "$work/book.pdb"
  status=0
  "$quillon" -d "$work/book.pdb" "$work/book.txt" >/dev/null 2>&1 || status=$?
  check "$status" -d "$work/book.pdb" "$work/book.txt"
done
for seed in fuzz/corpus/decode_run/*; do
  status=0
  "$quillon" -d "$seed" "$work/seed.txt" >/dev/null || status=$?
  check "$status" -d "$seed" "$work/seed.txt"
done
# The library through its C interface: a small C program linked to the
# shared library of the build, both ways, UTF-8 and re-flowed, damaged.
library=$build/libquillon.so
if [ ! -e "$library" ]; then cmake --build "$build" --target quillon_shared; fi
convert=$work/convert
${CC:-cc} -std=c99 -g -Ilib/include tests/library_install/convert.c -o "$convert" \
  -L"$build" -lquillon -Wl,-rpath,"$PWD/$build"
quillon=$convert
head -c 20000 samples/alice29.txt > "$work/u.txt"
printf 'Caf\303\251 \344\270\255\r\n' >> "$work/u.txt"
check 0 e "$work/u.txt" "$work/lib.pdb" Library "" 0 0 3 1 0
check 3 e "$work/a.txt" "$work/lib.pdb" Library "" 0 0 3 1 0
check 0 d "$work/lib.pdb" "$work/lib.txt" x "" 0 0 0 0 1
check 0 e "$work/a.txt" "$work/lib.pdb" Library - 1 1 0 0 0
check 3 d "$work/cut.pdb" "$work/lib.txt" x - 0 0 0 0 0
check 3 d "$work/short.pdb" "$work/lib.txt" x - 0 0 0 0 0
echo "valgrind: no error, no leak"
