# The table of golden cases, read by make_golden.sh and check_golden.sh.
#
# Every input input/NAME is written in every mode: the database of mode M is
# pdb/NAME.M.pdb (pdb/NAME.pdb for the default), made by
#   quillon -M input/NAME pdb/NAME.M.pdb NAME
# and each database written without -b is read back into text/NAME.crlf
# (quillon -d) and text/NAME.lf (quillon -d -b).
# shellcheck shell=bash disable=SC2034
golden_inputs=(empty one-byte 4095 4096 4097 crlf-cut control run binary)
golden_modes=("" n b c5)  # compressed, stored (-n), binary (-b), category 5 (-c5)

# The database of input $1 in mode $2.
golden_pdb() { printf '%s\n' "pdb/$1${2:+.$2}.pdb"; }
# The switches of mode $1, none for the default.
golden_switches() { printf '%s\n' "${1:+-$1}"; }
