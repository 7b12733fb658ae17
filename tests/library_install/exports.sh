#!/bin/sh
# The shared library exports the C interface and nothing else: every
# defined dynamic symbol is a quillon_ name, and every function the header
# declares is among them.
#   sh tests/library_install/exports.sh <nm> <shared library> <quillon.h>
nm=$1 library=$2 header=$3
exported=$("$nm" -D --defined-only "$library" | awk '{print $NF}' | sort)
[ -n "$exported" ] || { echo "FAIL: $library exports nothing"; exit 1; }
others=$(printf '%s\n' "$exported" | grep -v '^quillon_')
[ -z "$others" ] || { echo "FAIL: exported besides the quillon_ names:"; echo "$others"; exit 1; }
declared=$(sed -n 's/^QUILLON_API [^(]*[ *]\(quillon_[a-z_]*\)(.*/\1/p' "$header" | sort)
missing=$(printf '%s\n' "$declared" | grep -vxF "$exported")
[ -z "$missing" ] || { echo "FAIL: declared but not exported: $missing"; exit 1; }
echo "$(printf '%s\n' "$exported" | wc -l) symbols, all quillon_ names:"
printf '%s\n' "$exported"
