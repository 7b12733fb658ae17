#!/bin/sh
# The WebAssembly package beside the native program, both on one CPU
# (bench/wasm_bench.mjs; the package single-threaded as it is built, the
# program with its workers kept to the same core).
#
#   bench/run_wasm.sh [path/to/quillon] [path/to/package]
#
# Build both first: cmake --build build, then bash scripts/build_wasm.sh.
# Environment: CPU (the core, default the last one), and those of wasm_bench.mjs
# (QUILLON_CORPUS, SIZE_MB, REPS).
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
cpu=${CPU:-$(($(nproc) - 1))}
exec taskset -c "$cpu" node "$here/bench/wasm_bench.mjs" "$@"
