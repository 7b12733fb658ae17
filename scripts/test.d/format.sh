#!/usr/bin/env bash
# The sources keep the layout of .clang-format; this fails on any file that
# clang-format would change (run `clang-format -i` on it to mend).
set -euo pipefail
cd "$(dirname "$0")/../.."
if ! command -v clang-format >/dev/null; then
  echo "clang-format is not installed" >&2
  exit 1
fi
# The tracked sources; a tree that is not a git work tree (an unpacked
# archive) has every source under the project's folders.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files '*.cpp' '*.h'
else
  find lib programs tests fuzz bench -name '*.cpp' -o -name '*.h'
fi | xargs clang-format --dry-run --Werror --style=file
echo "format: every source file as clang-format lays it out"
