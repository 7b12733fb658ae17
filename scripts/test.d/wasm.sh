#!/usr/bin/env bash
# The WebAssembly build and its tests: scripts/build_wasm.sh, then the npm
# package packed and installed from its tarball alone in an empty folder,
# tested in Node against the native program, and the page tested in
# headless Chromium (Debian's, driven by playwright-core as pinned in
# tests/wasm/package-lock.json).
#   QUILLON_BINARY    the native program (default build/quillon, built when missing)
#   QUILLON_CHROMIUM  Chromium (default: chromium on PATH)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

bash scripts/build_wasm.sh

native=${QUILLON_BINARY:-build/quillon}
if [ ! -x "$native" ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build -j 8 --target quillon
fi
QUILLON_BINARY=$(realpath "$native")
export QUILLON_BINARY
export QUILLON_CHROMIUM=${QUILLON_CHROMIUM:-$(command -v chromium || true)}
[ -n "$QUILLON_CHROMIUM" ] || { echo "chromium is not installed (bash scripts/install_packages.sh test)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/quillon-wasm-XXXXXX")
trap 'rm -rf "$work"' EXIT
# The tarball, installed with nothing else (no registry either).
(cd build-wasm/package && npm pack --silent --pack-destination "$work" >/dev/null)
mkdir "$work/consumer"
(cd "$work/consumer" && echo '{"private": true}' >package.json &&
  npm install --offline --no-audit --no-fund --silent "$work"/quillon-wasm-*.tgz)
export QUILLON_WASM_PACKAGE=$work/consumer/node_modules/quillon-wasm
export QUILLON_WASM_CONSUMER=$work/consumer
export QUILLON_WASM_WEB=$root/build-wasm/web
# The licence and those of the libraries built in travel with the package
# and the page.
for f in LICENSE licenses/*.txt; do
  cmp -s "$f" "$QUILLON_WASM_PACKAGE/$f" || { echo "the installed package lacks $f" >&2; exit 1; }
  cmp -s "$f" "$QUILLON_WASM_WEB/$f" || { echo "the page's folder lacks $f" >&2; exit 1; }
done
[ "$(node -p "require('$QUILLON_WASM_PACKAGE/package.json').license")" = MIT ] ||
  { echo "package.json names no MIT licence" >&2; exit 1; }

(cd tests/wasm && npm ci --no-audit --no-fund --silent)
node --test --test-concurrency=1 tests/wasm/package.test.mjs tests/wasm/page.test.mjs

# The benchmark once, on the sample alone (no timing is checked), where
# its native side was built with the benchmarks (scripts/test.sh does).
library_whole=$(dirname "$QUILLON_BINARY")/bench/library_whole
if [ -x "$library_whole" ]; then
  QUILLON_CORPUS=/nonexistent SIZE_MB=1 REPS=1 bench/run_wasm.sh "$QUILLON_BINARY" build-wasm/package \
    "$library_whole" >"$work/bench.log" 2>&1 || { cat "$work/bench.log"; exit 1; }
  echo "wasm benchmark: ran once"
else
  echo "wasm benchmark: not run ($library_whole is built with -DQUILLON_BUILD_BENCHMARKS=ON)"
fi
