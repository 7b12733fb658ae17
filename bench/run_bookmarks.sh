#!/bin/sh
# Times the bookmark options against the same runs without them, on a
# large text (the corpus texts end to end, repeated): --bookmarks on plain
# text and under --utf8, --bookmark-lines=. (every line a bookmark, up to
# the room) and a list of every chapter; best of REPS runs each, with the
# ratio to the run without. Then the start of a run: LOOPS runs of a small
# text with and without --bookmark-lines (PCRE2's compile and JIT), and,
# given a second program (one built without bookmarks), the same loop
# through it.
#
#   bench/run_bookmarks.sh [path/to/quillon [path/to/other/quillon]]
#
# Environment: QUILLON_CORPUS (default ../shared/corpus beside the tree;
# samples/alice29.txt when absent), SIZE_MB (default 79), REPS (default 5),
# LOOPS (default 200). SIZE_MB=1 REPS=1 LOOPS=2 makes a smoke run.
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$here/build/quillon}
other=${2:-}
[ -x "$bin" ] || { echo "usage: $0 path/to/quillon [path/to/other/quillon]"; exit 2; }
bin=$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")
corpus=${QUILLON_CORPUS:-$here/../shared/corpus}
size_mb=${SIZE_MB:-79}
reps=${REPS:-5}
loops=${LOOPS:-200}

work=$(mktemp -d "${TMPDIR:-/tmp}/quillon-bookmarks-XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
cd "$work"

want=$((size_mb * 1000000))
if ls "$corpus"/*.txt > /dev/null 2>&1; then cat "$corpus"/*.txt > piece.txt; else cat "$here/samples/alice29.txt" > piece.txt; fi
: > big.txt
while [ "$(wc -c < big.txt)" -lt "$want" ]; do cat piece.txt >> big.txt; done
head -c 2000 piece.txt > small.txt

now() { date +%s.%N; }
# best_of LABEL COMMAND...: the best wall time of $reps runs, in seconds.
best_of() {
  shift
  best=
  i=0
  while [ "$i" -lt "$reps" ]; do
    t0=$(now)
    "$@" > /dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
    t1=$(now)
    t=$(echo "$t1 - $t0" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
    i=$((i + 1))
  done
  echo "$best"
}
row() {  # label, time, base
  printf '%-44s %8.3f s  %5.2fx\n' "$1" "$2" "$(echo "$2 / $3" | bc -l)"
}

size=$(wc -c < big.txt)
echo "text: $size bytes, best of $reps, $(nproc 2>/dev/null || echo '?') cores"
base=$(best_of plain "$bin" --quiet big.txt out.pdb Big)
row "no bookmark option" "$base" "$base"
t=$(best_of chapters "$bin" --quiet --bookmarks big.txt out.pdb Big)
row "--bookmarks" "$t" "$base"
t=$(best_of lines "$bin" --quiet --bookmark-lines=. big.txt out.pdb Big)
row "--bookmark-lines=." "$t" "$base"
"$bin" --quiet --bookmarks big.txt marked.pdb Big > /dev/null 2>&1
"$bin" --quiet -d --bookmark-list=marks.txt marked.pdb back.txt > /dev/null 2>&1
t=$(best_of list "$bin" --quiet --bookmark-list=marks.txt back.txt out.pdb Big)
base_back=$(best_of plain-back "$bin" --quiet back.txt out.pdb Big)
row "--bookmark-list ($(wc -l < marks.txt) lines)" "$t" "$base_back"
t=$(best_of decode "$bin" --quiet -d --bookmark-list=marks.txt marked.pdb back.txt)
base_d=$(best_of plain-decode "$bin" --quiet -d marked.pdb back.txt)
row "-d --bookmark-list" "$t" "$base_d"
base_u=$(best_of utf8 "$bin" --quiet --utf8 big.txt out.pdb Big)
row "--utf8" "$base_u" "$base_u"
t=$(best_of utf8-chapters "$bin" --quiet --utf8 --bookmarks big.txt out.pdb Big)
row "--utf8 --bookmarks" "$t" "$base_u"

# The start of a run: a loop of whole processes on a small text.
# The best of three loops, so that a busy moment of the machine counts less.
loop() {
  best=
  for round in 1 2 3; do
    t0=$(now)
    i=0
    while [ "$i" -lt "$loops" ]; do "$@" > /dev/null 2>&1; i=$((i + 1)); done
    t1=$(now)
    t=$(echo "($t1 - $t0) * 1000000 / $loops" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}
echo "start of a run: $loops runs of a 2000-byte text, microseconds each"
p=$(loop "$bin" --quiet small.txt s.pdb S)
printf '%-44s %8.0f us\n' "no bookmark option" "$p"
printf '%-44s %8.0f us\n' "--bookmark-lines='^CHAPTER (.*)'" \
  "$(loop "$bin" --quiet '--bookmark-lines=^CHAPTER (.*)' small.txt s.pdb S)"
printf '%-44s %8.0f us\n' "--bookmarks" "$(loop "$bin" --quiet --bookmarks small.txt s.pdb S)"
if [ -n "$other" ] && [ -x "$other" ]; then
  printf '%-44s %8.0f us\n' "the other program, no bookmark option" \
    "$(loop "$other" --quiet small.txt s.pdb S)"
fi
printf 'program size: %s bytes' "$(wc -c < "$bin")"
if [ -n "$other" ] && [ -x "$other" ]; then printf ', the other %s bytes' "$(wc -c < "$other")"; fi
echo
