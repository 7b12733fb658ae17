#!/usr/bin/env bash
# The Python package beside the C library's own calls, in memory: for each
# text, the best of REPS conversions each way through bench/library_whole
# and through bench/python_whole.py (the wheel installed in a virtual
# environment), taken in turn ROUNDS times, the best of each kept; then the
# books a second on THREADS threads against one.
#   bench/run_python.sh BUILD_DIR VENV_PYTHON [FILE...]
#   REPS (default 30), ROUNDS (default 3), THREADS (default 8),
#   QUILLON_CORPUS (default ../shared/corpus beside the tree) when no FILE
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: bench/run_python.sh BUILD_DIR VENV_PYTHON [FILE...]}
python=${2:?usage: bench/run_python.sh BUILD_DIR VENV_PYTHON [FILE...]}
shift 2
reps=${REPS:-30}
rounds=${ROUNDS:-3}
threads=${THREADS:-8}
files=("$@")
if [ "${#files[@]}" -eq 0 ]; then
  corpus=${QUILLON_CORPUS:-../shared/corpus}
  files=("$corpus"/*.txt)
  [ -e "${files[0]}" ] || files=(samples/alice29.txt)
fi
echo "| text | bytes | library encode | package encode | ratio | library decode | package decode | ratio |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|"
for f in "${files[@]}"; do
  le=1e9 ld=1e9 pe=1e9 pd=1e9
  for _ in $(seq "$rounds"); do
    read -r _ e d < <("$build/bench/library_whole" "$reps" "$f")
    le=$(awk -v a="$le" -v b="$e" 'BEGIN { print (b < a) ? b : a }')
    ld=$(awk -v a="$ld" -v b="$d" 'BEGIN { print (b < a) ? b : a }')
    read -r _ e d < <("$python" bench/python_whole.py "$reps" 0 "$f")
    pe=$(awk -v a="$pe" -v b="$e" 'BEGIN { print (b < a) ? b : a }')
    pd=$(awk -v a="$pd" -v b="$d" 'BEGIN { print (b < a) ? b : a }')
  done
  awk -v f="$(basename "$f")" -v n="$(stat -c %s "$f")" -v le="$le" -v pe="$pe" -v ld="$ld" -v pd="$pd" \
    'BEGIN { printf "| %s | %d | %.2f | %.2f | %.2f× | %.2f | %.2f | %.2f× |\n", f, n, le, pe, pe / le, ld, pd, pd / ld }'
done
echo
for f in "${files[@]}"; do
  "$python" bench/python_whole.py 1 "$threads" "$f" | tail -n 1
done
