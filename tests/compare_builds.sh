#!/usr/bin/env bash
# Runs two builds of the program (the Linux one and the Windows one under
# Wine) on the same inputs and switches and compares what they do: the
# status, every byte of the file written, and what each prints (messages
# with the line ends of its platform, data on standard output byte for
# byte).
#   bash tests/compare_builds.sh <quillon> <quillon.exe> <runner...>
set -uo pipefail
reference=$(realpath "${1:?usage: compare_builds.sh <quillon> <quillon.exe> <runner...>}")
candidate=$(realpath "${2:?}")
shift 2
runner=("$@")
# The runner is started from other folders.
if [ "${#runner[@]}" -gt 0 ] && [[ ${runner[0]} == */* ]]; then runner[0]=$(realpath "${runner[0]}"); fi
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/quillon-compare-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in"

# The inputs: the sample, the shared corpus when it is beside the tree,
# and texts made here for the edges.
cp "$source_dir/samples/alice29.txt" "$work/in/alice.txt"
if [ -d "$source_dir/../shared/corpus" ]; then
  for f in "$source_dir"/../shared/corpus/*.txt; do cp "$f" "$work/in/corpus-$(basename "$f")"; done
fi
: >"$work/in/empty.txt"
printf 'x' >"$work/in/one.txt"
head -c 4095 /dev/zero | tr '\0' 'a' >"$work/in/cut.txt"
printf '\r\nb\r\rc\n\x01\x07\x08\x09tail' >>"$work/in/cut.txt"
head -c 100000 /dev/urandom >"$work/in/random.bin"
{
  for i in $(seq 1 300); do
    printf 'Zażółć gęślą jaźń, %d. Съешь же ещё этих мягких булок.\r\n' "$i"
    printf 'a hard-wrapped line\nof one paragraph\n\n'
  done
} >"$work/in/utf8.txt"
printf 'valid, then \xff\xfe not UTF-8\n' >"$work/in/bad-utf8.txt"

encode_switches=("" "-n" "-b" "-nb" "-c7 -r" "--utf8" "--charset=windows-1251" "--unwrap"
                 "--utf8 --unwrap" "--quiet")
decode_switches=("-d" "-d -b" "-d --utf8" "-d --charset=koi8-r")

# Messages end their lines with CR LF on Windows.
lf() { sed 's/\r$//' "$1"; }

# check LABEL STDOUT_IS_DATA OUTPUT_NAME INPUT_FOR_STDIN ARGUMENTS...
# Runs both builds in folders of their own under $job, with the inputs
# beside them; says "pass" or why not. STDOUT_IS_DATA is data or messages;
# an input given as pipe:FILE comes through a pipe instead of a file, and
# with PIPED=1 standard output goes into a pipe.
check() {
  local label=$1 data=$2 output=$3 stdin=$4
  shift 4
  local side status=() program
  for side in ref cand; do
    rm -rf "${job:?}/$side" && mkdir -p "$job/$side" && cp "$work"/in/* "$job/$side/"
    if [ -f "$job/db.pdb" ]; then cp "$job/db.pdb" "$job/$side/"; fi
    if [ "$side" = ref ]; then program=("$reference"); else program=("${runner[@]}" "$candidate"); fi
    (
      cd "$job/$side" || exit 126
      if [[ $stdin == pipe:* ]]; then
        cat "${stdin#pipe:}" | "${program[@]}" "$@" 2>"$job/$side.err" | cat >"$job/$side.out"
      elif [ "${PIPED:-0}" = 1 ]; then
        "${program[@]}" "$@" <"${stdin:-/dev/null}" 2>"$job/$side.err" | cat >"$job/$side.out"
      else
        "${program[@]}" "$@" <"${stdin:-/dev/null}" >"$job/$side.out" 2>"$job/$side.err"
      fi
    )
    status+=($?)
  done
  local why=""
  [ "${status[0]}" = "${status[1]}" ] || why="status ${status[0]} and ${status[1]}"
  if [ -z "$why" ] && [ "$output" != - ]; then
    if [ -e "$job/ref/$output" ] || [ -e "$job/cand/$output" ]; then
      cmp -s "$job/ref/$output" "$job/cand/$output" || why="$output differs"
    fi
  fi
  if [ -z "$why" ]; then
    if [ "$data" = data ] && [ "${status[0]}" = 0 ]; then
      cmp -s "$job/ref.out" "$job/cand.out" || why="the data on standard output differs"
    else
      [ "$(lf "$job/ref.out")" = "$(lf "$job/cand.out")" ] || why="standard output differs"
    fi
  fi
  [ -n "$why" ] || [ "$(lf "$job/ref.err")" = "$(lf "$job/cand.err")" ] || why="standard error differs"
  if [ -z "$why" ]; then
    echo pass
  else
    echo "FAIL $label: $why"
    diff <(lf "$job/ref.out") <(lf "$job/cand.out") | head -n 6
  fi
}

compareInput() {
  local input=$1 name switches
  name=$(basename "$input")
  for switches in "${encode_switches[@]}"; do
    # shellcheck disable=SC2086
    check "$name $switches" messages out.pdb "" $switches "$name" out.pdb "Story of $name"
  done
  # The database each decoding reads: the Linux build's, so that only the
  # reading differs.
  (cd "$work/in" && "$reference" "$name" "$job/db.pdb" Story >/dev/null 2>&1)
  for switches in "${decode_switches[@]}"; do
    # shellcheck disable=SC2086
    check "$name $switches" messages out.txt "" $switches db.pdb out.txt
  done
  check "$name from standard input" messages out.pdb "$input" - out.pdb Story
  check "$name to standard output" data - "" "$name" - Story
  check "$name -d from standard input" messages out.txt "$job/db.pdb" -d - out.txt
  check "$name -d to standard output" data - "" -d db.pdb -
  check "$name from a pipe" messages out.pdb "pipe:$input" - out.pdb Story
  check "$name -d from a pipe" messages out.txt "pipe:$job/db.pdb" -d - out.txt
  PIPED=1 check "$name into a pipe" data - "" "$name" - Story
  PIPED=1 check "$name -d into a pipe" data - "" -d db.pdb -
}

# Each input in a job of its own, a few at a time: most of the time goes
# to starting Windows programs.
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -le 8 ] || jobs=8
inputs=("$work"/in/*)
n=0
for input in "${inputs[@]}"; do
  job=$work/job$n
  mkdir -p "$job"
  compareInput "$input" >"$job.log" 2>&1 &
  n=$((n + 1))
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
done
job=$work/job$n
mkdir -p "$job"
{
  check "missing text" messages out.pdb "" missing.txt out.pdb Story
  check "a folder as output" messages - "" alice.txt . Story
  check "usage" messages - ""
  check "unknown long option" messages - "" --bogus alice.txt out.pdb Story
} >"$job.log" 2>&1
wait
passed=$(cat "$work"/job*.log | grep -c '^pass$')
failed=$(cat "$work"/job*.log | grep -c '^FAIL')
cat "$work"/job*.log | grep -v '^pass$'
echo "compare_builds: $passed passed, $failed failed"
[ "$failed" = 0 ]
