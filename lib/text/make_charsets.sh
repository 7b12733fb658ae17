#!/bin/sh
# Writes text/charset_tables.inc: for each single-byte set, the code point of
# each byte 0x80..0xFF as the C library's iconv reads it (0x0000: the byte holds
# no character in the set). The bytes 0x00..0x7F are ASCII in every set.
# Palm OS Latin is Windows-1252 with the handheld's own positions laid over.
#
#   sh lib/text/make_charsets.sh > lib/text/charset_tables.inc
#
# The tables are committed so that no run loads iconv's modules and every
# platform gets the same bytes; the unit tests compare them with iconv again.
set -eu

# name in the table, iconv's name
sets="windows-1250 CP1250
windows-1251 CP1251
windows-1252 CP1252
windows-1253 CP1253
windows-1254 CP1254
windows-1255 CP1255
windows-1256 CP1256
windows-1257 CP1257
windows-1258 CP1258
koi8-r KOI8-R
koi8-u KOI8-U
iso-8859-1 ISO-8859-1
iso-8859-2 ISO-8859-2
iso-8859-3 ISO-8859-3
iso-8859-4 ISO-8859-4
iso-8859-5 ISO-8859-5
iso-8859-6 ISO-8859-6
iso-8859-7 ISO-8859-7
iso-8859-8 ISO-8859-8
iso-8859-9 ISO-8859-9
iso-8859-10 ISO-8859-10
iso-8859-11 ISO-8859-11
iso-8859-13 ISO-8859-13
iso-8859-14 ISO-8859-14
iso-8859-15 ISO-8859-15
iso-8859-16 ISO-8859-16"

# The code point of byte $2 (two hex digits) in set $1, as 0xXXXX, or 0.
code_point() {
  u=$(printf "\\$(printf '%03o' "0x$2")" | iconv -f "$1" -t UTF-32BE 2>/dev/null | od -An -tx1 | tr -d ' \n')
  if [ ${#u} -eq 8 ]; then
    printf '0x%s' "$(printf '%s' "$u" | cut -c5-8 | tr a-f A-F)"
    [ "$(printf '%s' "$u" | cut -c1-4)" = 0000 ] || { echo "make_charsets: $1 byte $2 is beyond the BMP" >&2; exit 1; }
  elif [ -z "$u" ]; then
    printf '0x0000'
  else
    echo "make_charsets: $1 byte $2 reads as more than one character" >&2
    exit 1
  fi
}

# Handheld positions laid over Windows-1252 in Palm OS Latin.
palm_override() {
  case $1 in
    81 | 9D | 9E) printf '0x0000' ;;
    8D) printf '0x2666' ;;
    8E) printf '0x2663' ;;
    8F) printf '0x2665' ;;
    90) printf '0x2660' ;;
    9B) printf '0x203A' ;;
    *) return 1 ;;
  esac
}

table() {
  name=$1
  source=$2
  overlay=$3
  ident=$(printf '%s' "$name" | tr -c 'a-z0-9\n' '_')
  pairs=$(mktemp)
  printf '// %s\n' "$name"
  printf 'constexpr std::uint16_t k_%s[128] = {\n' "$ident"
  row=16
  while [ $row -le 31 ]; do
    line="   "
    col=0
    while [ $col -le 7 ]; do
      hex=$(printf '%02X' $((row * 8 + col)))
      if [ "$overlay" = palm ] && v=$(palm_override "$hex"); then
        :
      else
        v=$(code_point "$source" "$hex")
      fi
      line="$line $v,"
      [ "$v" = 0x0000 ] || printf '%s%s\n' "$(printf '%s' "$v" | cut -c3-)" "$hex" >> "$pairs"
      col=$((col + 1))
    done
    printf '%s  // %02X\n' "$line" $((row * 8))
    row=$((row + 1))
  done
  printf '};\n'
  # The same, as (code point << 8 | byte) in the order of the code points,
  # for encoding by binary search.
  printf 'constexpr std::uint32_t k_%s_sorted[] = {\n' "$ident"
  LC_ALL=C sort "$pairs" | awk '{ line = line sprintf(" 0x%s,", $1) } NR % 8 == 0 { print "   " line; line = "" } END { if (line != "") print "   " line }'
  printf '};\n\n'
  rm -f "$pairs"
}

echo '// Made by text/make_charsets.sh from the C library'"'"'s iconv; do not edit.'
echo '// Code point of each byte 0x80..0xFF; 0x0000: the byte holds no character.'
echo '// clang-format off'
echo
table palm-latin CP1252 palm
printf '%s\n' "$sets" | while read -r name source; do
  table "$name" "$source" none
done
echo '// Each set: its name, the name iconv knows it by, its tables.'
echo 'constexpr CharsetSource kCharsetSources[] = {'
echo '    {"palm-latin", "CP1252", k_palm_latin, k_palm_latin_sorted},'
printf '%s\n' "$sets" | while read -r name source; do
  ident=$(printf '%s' "$name" | tr -c 'a-z0-9\n' '_')
  printf '    {"%s", "%s", k_%s, k_%s_sorted},\n' "$name" "$source" "$ident" "$ident"
done
echo '};'
echo '// clang-format on'
