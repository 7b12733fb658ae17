#!/bin/sh
# Renders the man page with every warning man and groff know turned on and
# fails if anything at all is printed on standard error.
#   sh tests/man_page_test.sh docs/quillon.1 [section...]
# The sections named (by default those of the program's page) must be there.
# Exits 77 (reported by ctest as skipped) when man is not installed.
page=$1
shift
[ $# -gt 0 ] || set -- NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FORMAT EXAMPLES "SEE ALSO"
if ! command -v man >/dev/null 2>&1; then
  echo "SKIPPED: man is not installed (Debian packages man-db and groff-base)"
  exit 77
fi
[ -r "$page" ] || { echo "$page: cannot read the page"; exit 1; }
errors=$(mktemp) || exit 1
trap 'rm -f "$errors"' EXIT
failed=0
for width in 80 60 120; do
  for warnings in --warnings --warnings=all; do
    if ! MANWIDTH=$width man "$warnings" -l "$page" >/dev/null 2>"$errors" || [ -s "$errors" ]; then
      echo "man $warnings -l $page (MANWIDTH=$width):"
      cat "$errors"
      failed=1
    fi
  done
done
# The page must also name every section readers look for.
for section in "$@"; do
  grep -q "^\.SH \"\{0,1\}$section\"\{0,1\}\$" "$page" || { echo "missing section: $section"; failed=1; }
done
[ "$failed" = 0 ] && echo "the page renders without warnings"
exit "$failed"
