#!/bin/sh
# Seconds per process of LOOPS runs of a command one after the other, the
# best of REPS loops: the cost of whole processes, start included.
#
#   bench/process_loop.sh LOOPS REPS MADE COMMAND...
#
# MADE is the file the command writes, removed after each loop. Run it
# under taskset to confine the loop and every process in it.
set -eu
loops=$1
reps=$2
made=$3
shift 3
best=""
r=0
while [ "$r" -lt "$reps" ]; do
  t0=$(date +%s.%N)
  i=0
  while [ "$i" -lt "$loops" ]; do
    "$@" > /dev/null
    i=$((i + 1))
  done
  t1=$(date +%s.%N)
  rm -f "$made"
  best=$(echo "$t0 $t1 $loops ${best:-1e9}" | awk '{ d = ($2 - $1) / $3; print (d < $4 ? d : $4) }')
  r=$((r + 1))
done
echo "$best"
