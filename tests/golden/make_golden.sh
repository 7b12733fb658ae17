#!/usr/bin/env bash
# Writes the golden cases of cases.sh with a built program: the inputs (from
# samples/alice29.txt and fixed bytes), the database of each input in each
# mode, and the texts they read back to; then checks the databases with the
# independent Palm::PDB reader (../palm_reader_test.pl --golden).
#
#   bash tests/golden/make_golden.sh path/to/quillon
#
# Run it when the program's output changes on purpose, and commit what it
# writes with the change, saying why in the message.
set -euo pipefail
quillon=$(realpath "${1:?usage: make_golden.sh path/to/quillon}")
cd "$(dirname "$0")"
source ./cases.sh
sample=../../samples/alice29.txt

rm -rf input pdb text
mkdir -p input pdb text

# The inputs.
: > input/empty
printf 'A' > input/one-byte
head -c 4095 "$sample" > input/4095
head -c 4096 "$sample" > input/4096
head -c 4097 "$sample" > input/4097
# 4095 bytes of the book, then a CR LF whose LF is the second piece's first byte.
{ head -c 4095 "$sample"; printf '\r\nThe next line.\r\n'; } > input/crlf-cut
# Every byte the clean-up drops or changes, among ones it keeps; the last is a lone CR.
printf 'tab\there nul\000 one\001 two\002\003\004\005\006\007\010 kept\013\014\016\037\177\r\n' > input/control
printf 'CR LF\r\nlone CR\rtwo CRs\r\rLF\nCR CR LF\r\r\nend\r' >> input/control
head -c 5000 /dev/zero | tr '\000' 'a' > input/run
# Every byte value, twice, so that the second half is back-references.
for _ in 1 2; do
  for ((v = 0; v < 256; v++)); do printf "\\$(printf '%03o' "$v")"; done
done > input/binary

for name in "${golden_inputs[@]}"; do
  [ -f "input/$name" ] || { echo "no input for $name" >&2; exit 1; }
  for mode in "${golden_modes[@]}"; do
    # shellcheck disable=SC2046
    "$quillon" $(golden_switches "$mode") "input/$name" "$(golden_pdb "$name" "$mode")" "$name" >/dev/null
  done
  "$quillon" -d "$(golden_pdb "$name" "")" "text/$name.crlf" >/dev/null
  "$quillon" -d -b "$(golden_pdb "$name" "")" "text/$name.lf" >/dev/null
done
echo "wrote $(ls pdb | wc -l) databases and $(ls text | wc -l) texts in $(pwd)"

perl ../palm_reader_test.pl --golden .
