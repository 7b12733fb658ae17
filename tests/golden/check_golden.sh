#!/usr/bin/env bash
# Runs the program on every golden case of cases.sh and compares what it
# writes, byte for byte, with the committed database; then reads every
# committed database back and compares the text with the committed one
# (or, for databases written with -b, read with -b, with the input).
#
#   bash tests/golden/check_golden.sh path/to/quillon [runner...]
# A runner (Wine, for a Windows build) starts the program when given.
set -uo pipefail
quillon=$(realpath "${1:?usage: check_golden.sh path/to/quillon [runner...]}")
shift
runner=("$@")
cd "$(dirname "$0")"
source ./cases.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/quillon-golden-XXXXXX")
trap 'rm -rf "$work"' EXIT

failures=0
compared=0
# compare LABEL EXPECTED ACTUAL
compare() {
  compared=$((compared + 1))
  if [ ! -f "$2" ]; then
    echo "FAIL $1: $2 is missing"
    failures=$((failures + 1))
  elif ! cmp -s "$2" "$3"; then
    echo "FAIL $1: $(wc -c < "$3") bytes unlike the $(wc -c < "$2") of $2; first differences (offset from 1, expected and actual byte in octal):"
    cmp -l "$2" "$3" 2>&1 | head -n 8
    failures=$((failures + 1))
  fi
}
# run LABEL ARGUMENTS...: the program must end with status 0.
run() {
  local label=$1
  shift
  local status=0
  "${runner[@]}" "$quillon" "$@" >"$work/printed" 2>&1 || status=$?
  if [ "$status" != 0 ]; then
    echo "FAIL $label: quillon $* ended with status $status"
    cat "$work/printed"
    failures=$((failures + 1))
  fi
}

for name in "${golden_inputs[@]}"; do
  for mode in "${golden_modes[@]}"; do
    golden=$(golden_pdb "$name" "$mode")
    label="$name${mode:+ -$mode}"
    rm -f "$work/out.pdb" "$work/out.txt"
    # shellcheck disable=SC2046
    run "$label" $(golden_switches "$mode") "input/$name" "$work/out.pdb" "$name"
    compare "$label" "$golden" "$work/out.pdb"
    if [ ! -f "$golden" ]; then continue; fi
    if [ "$mode" = b ]; then
      run "$label read with -d -b" -d -b "$golden" "$work/out.txt"
      compare "$label read with -d -b" "input/$name" "$work/out.txt"
    else
      run "$label read with -d" -d "$golden" "$work/out.txt"
      compare "$label read with -d" "text/$name.crlf" "$work/out.txt"
      run "$label read with -d -b" -d -b "$golden" "$work/out.txt"
      compare "$label read with -d -b" "text/$name.lf" "$work/out.txt"
    fi
  done
done
if [ "$failures" != 0 ]; then
  echo "$failures of $compared comparisons failed"
  echo "(when the output changes on purpose: bash tests/golden/make_golden.sh path/to/quillon)"
  exit 1
fi
echo "golden: $compared comparisons, all the same to the byte"
