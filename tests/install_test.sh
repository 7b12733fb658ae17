#!/bin/sh
# Installs a build into an empty temporary prefix and checks that the
# program and its man page land where they belong.
#   sh tests/install_test.sh <cmake> <build dir> <config> <bindir> <mandir> <source page> \
#      [<program file name> [<runner>...]]
# A runner (Wine, for a Windows build) starts the program when given.
cmake=$1 build=$2 config=$3 bindir=$4 mandir=$5 page=$6 name=${7:-quillon}
shift 6
[ $# -gt 0 ] && shift
prefix=$(mktemp -d) || exit 1
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --config "$config" --prefix "$prefix" || { echo "cmake --install failed"; exit 1; }
failed=0
program=$prefix/$bindir/$name
installed_page=$prefix/$mandir/man1/quillon.1
if [ -x "$program" ]; then
  # The installed program runs: banner, usage, status 1.
  "$@" "$program" >/dev/null
  status=$?
  [ "$status" = 1 ] || { echo "$program without arguments: status $status, not 1"; failed=1; }
else
  echo "missing or not executable: $program"; failed=1
fi
if [ -f "$installed_page" ]; then
  cmp "$page" "$installed_page" || failed=1
else
  echo "missing: $installed_page"; failed=1
fi
echo "installed tree:"
(cd "$prefix" && find . | sort)
exit "$failed"
