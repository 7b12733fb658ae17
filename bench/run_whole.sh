#!/bin/sh
# Times whole runs of the program beside two floors: cp of the same file,
# which syncs nothing, and a durable copy (dd with conv=fsync), which like
# the program waits for the new file to reach the disk. Loops of whole
# processes on small texts and a typical book (where the start of a run
# counts), on all cores and on one, a large text, and 64 MiB of one
# repeated letter on one core; then, where strace is installed, the
# system calls that hand work between the threads (futex) and the threads
# a large run takes; then peak memory for a small and a large text.
#
#   bench/run_whole.sh [path/to/quillon]
#
# Environment: QUILLON_CORPUS (folder of .txt files; default ../shared/corpus
# beside the source tree; the sample book samples/alice29.txt when absent),
# SIZE_MB (size of the timed text, default 50), REPS (repetitions, best
# kept, default 5), LOOPS (processes per loop, default 200), LETTER_MB
# (MiB of one letter, default 64), RSS_MB (size of the large text for the
# memory figures, default 100). SIZE_MB=1 REPS=1 LOOPS=2 LETTER_MB=1 RSS_MB=1
# makes a smoke run of a second.
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-}
if [ -z "$bin" ]; then
  for b in "$here/build/quillon" "$here/build-bench/quillon" "$here/build-speed/quillon"; do
    if [ -x "$b" ]; then bin=$b; break; fi
  done
fi
if [ -z "$bin" ] || [ ! -x "$bin" ]; then
  echo "usage: $0 path/to/quillon (no built program found)"
  exit 2
fi
bin=$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")
corpus=${QUILLON_CORPUS:-$here/../shared/corpus}
size_mb=${SIZE_MB:-50}
reps=${REPS:-5}
rss_mb=${RSS_MB:-100}
loops=${LOOPS:-200}
letter_mb=${LETTER_MB:-64}

work=$(mktemp -d "${TMPDIR:-/tmp}/quillon-whole-XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
cd "$work"

# A text of at least $1 MB: the corpus texts end to end, repeated, or the
# sample book repeated when there is no corpus.
build_text() {
  want=$(($1 * 1000000))
  out=$2
  : > "$out"
  if ls "$corpus"/*.txt > /dev/null 2>&1; then
    cat "$corpus"/*.txt > piece.txt
  else
    cat "$here/samples/alice29.txt" > piece.txt
  fi
  while [ "$(wc -c < "$out")" -lt "$want" ]; do cat piece.txt >> "$out"; done
  rm -f piece.txt
}

now() { date +%s.%N; }

# Best wall time of $reps runs of the command, in seconds; $1 is the file
# the command writes, removed before each run.
best_of() {
  made=$1
  shift
  best=""
  i=0
  while [ "$i" -lt "$reps" ]; do
    rm -f "$made"
    t0=$(now)
    "$@" > /dev/null
    t1=$(now)
    best=$(echo "$t0 $t1 ${best:-1e9}" | awk '{ d = $2 - $1; print (d < $3 ? d : $3) }')
    i=$((i + 1))
  done
  echo "$best"
}

# One line of the loops table: cp, encode and decode of the file, on the
# cores given to taskset ("all" for no confinement). The confinement
# covers each loop as a whole, so cp and the program pay the same.
loop_line() {
  label=$1
  file=$2
  cores=$3
  pin=""
  if [ "$cores" != all ] && command -v taskset > /dev/null; then pin="taskset -c $cores"; fi
  loop="$here/bench/process_loop.sh"
  "$bin" "$file" loop.pdb Story > /dev/null
  l_cp=$($pin sh "$loop" "$loops" "$reps" c.out cp "$file" c.out)
  l_dd=$($pin sh "$loop" "$loops" "$reps" s.out dd if="$file" of=s.out bs=1M conv=fsync status=none)
  l_enc=$($pin sh "$loop" "$loops" "$reps" e.pdb "$bin" "$file" e.pdb Story)
  l_dec=$($pin sh "$loop" "$loops" "$reps" d.txt "$bin" -d loop.pdb d.txt)
  echo "$l_cp $l_dd $l_enc $l_dec" | awk -v label="$label" -v cores="$cores" \
    '{ printf "%-12s cores %-3s cp %7.3f ms  durable %7.3f ms  encode %7.3f ms (%5.2f x cp, %5.2f x durable)  decode %7.3f ms (%5.2f x cp, %5.2f x durable)\n",
       label, cores, $1 * 1e3, $2 * 1e3, $3 * 1e3, $3 / $1, $3 / $2, $4 * 1e3, $4 / $1, $4 / $2 }'
}

build_text "$size_mb" text.txt
bytes=$(wc -c < text.txt)
cat text.txt > /dev/null  # page cache warm

t_cp=$(best_of copy.txt cp text.txt copy.txt)
t_dd=$(best_of durable.txt dd if=text.txt of=durable.txt bs=1M conv=fsync status=none)
t_enc=$(best_of db.pdb "$bin" text.txt db.pdb Story)
t_encn=$(best_of dbn.pdb "$bin" -n text.txt dbn.pdb Story)
t_dec=$(best_of back.txt "$bin" -d db.pdb back.txt)
db_bytes=$(wc -c < db.pdb)

echo "machine: $(nproc) cpus, $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')"
echo "text: $bytes bytes; compressed database: $db_bytes bytes; best of $reps"
report() {
  echo "$2 $bytes $t_cp $t_dd" | awk -v label="$1" '{ printf "%-10s %8.3f s  %8.1f MB/s  %6.2f x cp  %6.2f x durable\n", label, $1, $2 / $1 / 1e6, $1 / $3, $1 / $4 }'
}
report cp "$t_cp"
report durable "$t_dd"
report encode "$t_enc"
report "encode -n" "$t_encn"
report decode "$t_dec"

# Loops of whole processes: the start of a run against cp's.
echo "loops of $loops processes, best of $reps, per process:"
head -c 1000 text.txt > k1.txt
head -c 8192 text.txt > k8.txt
head -c 32768 text.txt > k32.txt
if [ -f "$corpus/lcet10.txt" ]; then cp "$corpus/lcet10.txt" book.txt; else head -c 426754 text.txt > book.txt; fi
for cores in all 0; do
  loop_line "1 KB" k1.txt "$cores"
  loop_line "8 KB" k8.txt "$cores"
  loop_line "32 KB" k32.txt "$cores"
  loop_line "book $(wc -c < book.txt)" book.txt "$cores"
done

# One letter, over and over: every match found at once.
head -c $((letter_mb * 1048576)) /dev/zero | tr '\0' a > letters.txt
pin=""
if command -v taskset > /dev/null; then pin="taskset -c 0"; fi
t_letters=$(best_of letters.pdb $pin "$bin" letters.txt letters.pdb Story)
t_letters_cp=$(best_of letters.cp $pin cp letters.txt letters.cp)
echo "$letter_mb MiB of one letter, one core: encode $t_letters s, cp $t_letters_cp s"
rm -f letters.txt letters.pdb letters.cp

# Hand-offs between the threads and the threads taking part, counted by
# strace on one run each way over the large text.
if command -v strace > /dev/null; then
  handoffs() {
    strace -f -c -o calls.txt "$@" > /dev/null 2>&1 || { echo "strace failed"; return; }
    awk '$NF == "futex" { f = $4 } $NF ~ /^clone/ { t += $4 } END { printf "%d futex calls, %d threads", f, t + 1 }' calls.txt
  }
  echo "encode: $(handoffs "$bin" text.txt db.pdb Story); decode: $(handoffs "$bin" -d db.pdb back.txt)"
fi

# Peak resident set of one run, in KB.
peak_kb() {
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -v "$@" 2>&1 > /dev/null | awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }'
  else
    echo "n/a"
  fi
}
head -c 1000 text.txt > small.txt
build_text "$rss_mb" large.txt
head -c $((rss_mb * 1000000)) large.txt > large.cut && mv large.cut large.txt
"$bin" small.txt small.pdb Small > /dev/null
"$bin" large.txt large.pdb Large > /dev/null
echo "peak RSS (KB): encode 1 KB text $(peak_kb "$bin" small.txt small2.pdb Small)," \
     "encode $rss_mb MB text $(peak_kb "$bin" large.txt large2.pdb Large)," \
     "decode 1 KB text $(peak_kb "$bin" -d small.pdb small.out)," \
     "decode $rss_mb MB text $(peak_kb "$bin" -d large.pdb large.out)"
