#!/usr/bin/env bash
# Builds and runs the whole test suite: the normal build with the benchmark
# programs, each run once briefly (no timing is checked), then the same tests
# under AddressSanitizer and UndefinedBehaviorSanitizer, then the extra checks
# whose scripts are present (fuzzing for a bounded time, valgrind).
#   QUILLON_FUZZ_SECONDS  seconds per fuzz target (default 60; 0 skips fuzzing)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

echo "== build and test"
bash scripts/markup_deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLON_BUILD_BENCHMARKS=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== benchmark smoke run"
smoke() {
  "$@" >build/benchmark-smoke.log 2>&1 || { cat build/benchmark-smoke.log; return 1; }
}
smoke build/bench/record_benchmark --benchmark_min_time=0.001
smoke env SIZE_MB=1 REPS=1 LOOPS=2 LETTER_MB=1 RSS_MB=1 bench/run_whole.sh build/quillon
echo "benchmarks: each ran once"

echo "== sanitizer build and test"
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLON_SANITIZE=ON >/dev/null
cmake --build build-sanitize -j "$jobs"
ctest --test-dir build-sanitize --output-on-failure -j "$jobs"

for extra in scripts/test.d/*.sh; do
  [ -e "$extra" ] || continue
  echo "== $(basename "$extra" .sh)"
  bash "$extra"
done
echo "== all tests passed"
