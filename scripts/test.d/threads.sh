#!/usr/bin/env bash
# Runs the tests of the program against a ThreadSanitizer build: the runs
# transform records on several threads, and a data race there would show
# as a report and a failed status.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${QUILLON_TSAN_BUILD:-build-tsan}
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -le 8 ] || jobs=8  # the machine is shared
if ! command -v clang++ >/dev/null; then
  echo "clang++ is not installed" >&2
  exit 1
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
cmake --build "$build" -j "$jobs"
# Library: the C interface called from eight threads at once, among others;
# Markup: a book laid out on several threads.
ctest --test-dir "$build" --output-on-failure -j "$jobs" \
  -R 'EncodeRun|DecodeRun|Faults|Damaged|Program|Library|Workers|Markup'
