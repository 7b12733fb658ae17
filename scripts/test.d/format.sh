#!/usr/bin/env bash
# The sources keep the layout of .clang-format; this fails on any file that
# clang-format would change (run `clang-format -i` on it to mend).
set -euo pipefail
cd "$(dirname "$0")/../.."
if ! command -v clang-format >/dev/null; then
  echo "clang-format is not installed" >&2
  exit 1
fi
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror --style=file
echo "format: every source file as clang-format lays it out"
