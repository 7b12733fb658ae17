#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time,
# all at once. Any finding (a crash, a sanitizer report, a failed check, a
# timeout, too much memory) fails the script; the input that caused it is
# left in build-fuzz/findings/ to be kept under fuzz/regressions/<target>/.
#   QUILLON_FUZZ_SECONDS  seconds per target (default 60; 0 skips)
#   QUILLON_FUZZ_BUILD    build folder (default build-fuzz)
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${QUILLON_FUZZ_SECONDS:-60}
if [ "$seconds" = 0 ]; then
  echo "fuzzing skipped (QUILLON_FUZZ_SECONDS=0)"
  exit 0
fi
build=${QUILLON_FUZZ_BUILD:-build-fuzz}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DQUILLON_BUILD_FUZZERS=ON -DQUILLON_BUILD_TESTS=OFF >/dev/null
targets=(decompress round_trip decode_run encode_decode text_transform library epub ztxt ereader mobi)
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -le 8 ] || jobs=8  # the machine is shared
cmake --build "$build" -j "$jobs" --target "${targets[@]/#/fuzz_}"

# Largest input per target: one record for the round trip (the reference
# scan it is checked against is slow), a few records for the runs.
max_len() {
  case $1 in
    round_trip) echo 4097 ;;
    decode_run | encode_decode | library | epub) echo 20000 ;;
    ztxt | ereader | mobi) echo 40000 ;;
    *) echo 8192 ;;
  esac
}

findings="$build/findings"
rm -rf "$findings"
mkdir -p "$findings"
pids=()
for t in "${targets[@]}"; do
  # A working corpus of its own, grown from the committed seeds, kept
  # between runs in the build folder.
  work="$build/corpus/$t"
  mkdir -p "$work"
  "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -max_len="$(max_len "$t")" -timeout=20 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/$t-" \
    "$work" "fuzz/corpus/$t" "fuzz/regressions/$t" >"$build/fuzz_$t.log" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/fuzz_$t.log" | grep -o '[0-9]*$' || echo '?')
    echo "fuzz_$t: $runs runs in ${seconds}s, no finding"
  else
    echo "fuzz_$t: FINDING; log in $build/fuzz_$t.log"
    tail -n 40 "$build/fuzz_$t.log"
    failed=1
  fi
done
if [ "$failed" != 0 ]; then
  echo "inputs that failed:"
  ls -l "$findings"
  exit 1
fi
