#!/usr/bin/env bash
# Writes the seed corpus of every fuzz target into fuzz/corpus/. The
# databases are made by the program itself, so the script needs a built
# quillon:  bash fuzz/make_corpus.sh build/quillon
# The files are committed; run this again only to change the seeds.
set -euo pipefail
quillon=$(realpath "${1:?usage: make_corpus.sh path/to/quillon}")
cd "$(dirname "$0")"
sample=../samples/alice29.txt
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -rf corpus
mkdir -p corpus/decompress corpus/round_trip corpus/decode_run corpus/encode_decode corpus/text_transform corpus/library corpus/epub

# decompress: token streams, sound and damaged.
printf '\x61\x80\x0f'           > corpus/decompress/literal-then-reference   # "a", distance 1 length 10
printf '\x08abcdefgh\x01\x0a'   > corpus/decompress/literal-runs
printf '\xc1\x20\x00\x41'       > corpus/decompress/space-pair-and-plain
printf '\x05\x41\x42'           > corpus/decompress/run-cut-off              # five announced, two there
printf '\x61\x80'               > corpus/decompress/reference-cut-off        # second byte missing
printf '\x61\x80\x00'           > corpus/decompress/distance-zero
printf '\x61\x80\x10'           > corpus/decompress/distance-past-start      # distance 2 after one byte
: > corpus/decompress/empty

# round_trip: first byte 1 runs the clean-up, 0 does not.
printf '\x00abcabcabc'                   > corpus/round_trip/repeats
printf '\x00aaaaaaaaaaaaaaaaaaaa'        > corpus/round_trip/run-of-one-byte
printf '\x01line one\r\nline two\rthree\n' > corpus/round_trip/line-ends
printf '\x00\x80\x81\x82\x83\x84\x85\x86\x87\x88\x89x \x80y' > corpus/round_trip/escapes
printf '\x00a    b A  A 1 ' > corpus/round_trip/spaces
{ printf '\x01'; head -c 4096 "$sample"; } > corpus/round_trip/text-piece
{ printf '\x00'; head -c 4096 /dev/urandom; } > corpus/round_trip/random-piece

# decode_run: databases the program writes, and some damaged ones.
head -c 5000 "$sample" > "$work/two-records.txt"
: > "$work/empty.txt"
"$quillon" "$work/empty.txt" corpus/decode_run/empty "Empty" >/dev/null
"$quillon" "$work/two-records.txt" corpus/decode_run/compressed "Two records" >/dev/null
"$quillon" -n "$work/two-records.txt" corpus/decode_run/stored "Stored" >/dev/null
"$quillon" -n -b "$work/two-records.txt" "$work/binary.pdb" "Binary" >/dev/null
# Attribute bit 0 of header byte 32 asks the target for -b.
{ head -c 32 "$work/binary.pdb"; printf '\x01\x01'; tail -c +35 "$work/binary.pdb"; } > corpus/decode_run/binary
head -c 200 corpus/decode_run/compressed > corpus/decode_run/truncated
{ head -c 76 corpus/decode_run/empty; printf '\xff\xff'; tail -c +79 corpus/decode_run/empty; } > corpus/decode_run/count-65535

# encode_decode: first byte bit 0 -b, bit 1 -n, bit 2 -r, bit 3 outputs exist.
printf '\x00'                               > corpus/encode_decode/empty-text
printf '\x00Hello,\r\nworld\r'              > corpus/encode_decode/default
printf '\x03\x00\x01\r\n\x80\xff'           > corpus/encode_decode/stored-binary
printf '\x0c tab\there\n'                   > corpus/encode_decode/report-existing
{ printf '\x51'; head -c 4095 "$sample"; printf '\r\nnext piece\r\n'; } > corpus/encode_decode/crlf-across-the-cut

# text_transform: first byte bit 0 UTF-8, bit 1 re-flow, bits 2..6 the set;
# second byte the cut.
printf '\x01\x05\xef\xbb\xbf\xe2\x80\x9cDo\xc3\xb1a\xe2\x80\x9d \xe2\x80\x94 caf\xc3\xa9\r\n' > corpus/text_transform/bom-quotes-accents
printf '\x01\x03P\xc5\x99\xc3\xadli\xc5\xa1 \xc5\x81\xc3\xb3d\xc5\xba \xce\x95\xce\xbb \xe6\x97\xa5\n' > corpus/text_transform/outside-the-set
printf '\x05\x04P\xc5\x99\xc3\xadli\xc5\xa1 \xc5\xbelu\xc5\xa5ou\xc4\x8dk\xc3\xbd\n' > corpus/text_transform/czech-in-windows-1250
printf '\x01\x02e\xcc\x81 a\xcc\x8a\xcc\x81 \xef\xac\x81\n' > corpus/text_transform/decomposed-and-ligature
printf '\x01\x03Caf\xe9\n' > corpus/text_transform/latin-1
printf '\x01\x01\xff\xfeh\x00i\x00' > corpus/text_transform/utf-16-mark
printf '\x02\x09First line of\r\na paragraph  \r\nends.\r\n\r\n  indented\nlast' > corpus/text_transform/hard-wrapped
printf '\x03\x07\xe2\x80\x83\nword\nnext\n\n\n' > corpus/text_transform/utf8-and-reflow

# library: first byte bit 0 reads a database, bit 1 -b, bit 2 -n, bit 3
# --utf8, bit 4 --unwrap, bits 5..7 the category.
golden=../tests/golden
{ printf '\x00'; cat "$golden/input/crlf-cut"; } > corpus/library/encode-crlf-cut
{ printf '\x1c'; printf 'Caf\xc3\xa9 line one\nline two wrapped\nhere\n\nNext \xe4\xb8\xad\n'; } > corpus/library/encode-utf8-unwrap-stored
{ printf '\x08'; printf 'caf\xe9'; } > corpus/library/encode-not-utf8
{ printf '\x01'; cat "$golden/pdb/4097.pdb"; } > corpus/library/decode-4097
{ printf '\x09'; head -c 300 "$golden/pdb/4097.c5.pdb"; } > corpus/library/decode-cut-utf8
{ printf '\x03'; cat "$golden/pdb/binary.b.pdb"; } > corpus/library/decode-binary

# epub: the first byte chooses what the rest is (see epub_fuzzer.cpp).
make_epub=$(dirname "$quillon")/tests/testkit/make_epub
fixtures=../tests/fixtures/epub
for b in epub2 epub3; do
  "$make_epub" "$fixtures/$b" "$work/$b.epub"
  { printf '\x00'; cat "$work/$b.epub"; } > corpus/epub/$b
done
{ printf '\x01'; cat "$fixtures/epub3/OEBPS/chapter 1.xhtml"; } > corpus/epub/document
{ printf '\x01'; cat "$fixtures/epub2/OPS/text/b.html"; } > corpus/epub/document-not-well-formed
{ printf '\x02'; cat "$fixtures/epub3/OEBPS/package.opf"; } > corpus/epub/package
{ printf '\x03'; cat "$fixtures/epub3/OEBPS/nav.xhtml"; } > corpus/epub/navigation
{ printf '\x04'; printf '<html><head><meta charset="windows-1252"><title>t</title></head><body><h1>A\x93</h1><ul><li>x<li>y</ul><table><tr><td>1<td>2</table><pre> a\n b</pre>'; } > corpus/epub/page
python3 make_palm_corpus.py
