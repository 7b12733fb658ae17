#!/usr/bin/env bash
# zlib, minizip and libxml2 for this system, static, from Debian's source
# packages of the versions installed (scripts/markup_source.sh), once per
# version, into build-deps/prefix, where CMake looks for them first.
# Debian's own libxml2 is linked to ICU, whose 30 MB of tables each run
# would map (and load libstdc++ with them): built here without it, a run
# starts as fast as without the library.
#   QUILLON_DEPS  the folder (default build-deps)
set -euo pipefail
cd "$(dirname "$0")/.."
deps=${QUILLON_DEPS:-$PWD/build-deps}
case "$deps" in /*) ;; *) deps=$PWD/$deps ;; esac
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -le 8 ] || jobs=8  # the machine is shared

. scripts/utf8proc_source.sh
. scripts/markup_source.sh

stamp=$(markup_stamp)
if [ -f "$deps/prefix/.stamp-$stamp" ]; then
  exit 0
fi
echo "-- zlib, minizip and libxml2 from Debian's sources into $deps/prefix"
rm -rf "$deps/prefix"
build_markup_libraries "$deps" "" "$jobs"
touch "$deps/prefix/.stamp-$stamp"
