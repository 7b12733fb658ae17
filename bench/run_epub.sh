#!/bin/sh
# Times an EPUB book against the same book's text through --utf8: the
# text (a corpus book, or the sample book) made into an EPUB of chapters
# (a paragraph a p element, CHAPTER lines as h2, a navigation document
# listing them), then each converted REPS times, the best of each kept,
# with their ratio; the start of a run on a tiny EPUB and a tiny text too.
#
#   bench/run_epub.sh [path/to/quillon]
#
# Environment: QUILLON_BOOK (a UTF-8 or ASCII text; default
# ../shared/corpus/en_don_quixote.txt beside the source tree, else
# samples/alice29.txt), REPS (default 5). make_epub, built with the tests
# beside the program (tests/testkit/make_epub), zips the book.
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$here/build/quillon}
bin=$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")
make_epub=$(dirname "$bin")/tests/testkit/make_epub
[ -x "$bin" ] && [ -x "$make_epub" ] || { echo "usage: $0 path/to/quillon (built with the tests)"; exit 2; }
book=${QUILLON_BOOK:-$here/../shared/corpus/en_don_quixote.txt}
[ -f "$book" ] || book=$here/samples/alice29.txt
reps=${REPS:-5}

work=$(mktemp -d "${TMPDIR:-/tmp}/quillon-epub-XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
cd "$work"
tr -d '\r' <"$book" >book.txt

# The EPUB: a new chapter file at each line that starts with CHAPTER (or
# every 200 paragraphs), the text escaped for XML.
mkdir -p e/META-INF e/OEBPS
printf 'application/epub+zip' >e/mimetype
cat >e/META-INF/container.xml <<'XML'
<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/book.opf" media-type="application/oebps-package+xml"/></rootfiles></container>
XML
awk -v dir=e/OEBPS '
  function esc(s) { gsub(/&/, "\\&amp;", s); gsub(/</, "\\&lt;", s); gsub(/>/, "\\&gt;", s); return s }
  function open_chapter() {
    if (file != "") print "</body></html>" > file
    n++; file = sprintf("%s/c%04d.xhtml", dir, n); count = 0
    print "<?xml version=\"1.0\" encoding=\"UTF-8\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>c</title></head><body>" > file
    print n > (dir "/chapters")
  }
  function flush() { if (para != "") { print "<p>" esc(para) "</p>" > file; count++ } para = "" }
  BEGIN { open_chapter() }
  /^[ \t]*$/ { flush(); next }
  /^[ \t]*CHAPTER/ { flush(); open_chapter(); print "<h2 id=\"h\">" esc($0) "</h2>" > file; next }
  { para = para == "" ? $0 : para " " $0; if (count >= 200) open_chapter() }
  END { flush(); print "</body></html>" > file }
' book.txt
{
  echo '<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>Bench</dc:title></metadata><manifest>'
  echo '<item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>'
  while read -r n; do printf '<item id="c%s" href="c%04d.xhtml" media-type="application/xhtml+xml"/>\n' "$n" "$n"; done <e/OEBPS/chapters
  echo '</manifest><spine>'
  while read -r n; do printf '<itemref idref="c%s"/>\n' "$n"; done <e/OEBPS/chapters
  echo '</spine></package>'
} >e/OEBPS/book.opf
{
  echo '<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><body><nav epub:type="toc"><ol>'
  while read -r n; do printf '<li><a href="c%04d.xhtml">%s</a></li>\n' "$n" "$n"; done <e/OEBPS/chapters
  echo '</ol></nav></body></html>'
} >e/OEBPS/nav.xhtml
rm e/OEBPS/chapters
"$make_epub" e book.epub
printf '<p>Hello.</p>' >tiny.html
printf 'Hello.\n' >tiny.txt

now() { date +%s%N; }
# best NAME COMMAND...: the shortest of REPS runs, in milliseconds.
best() {
  name=$1
  shift
  b=
  i=0
  while [ "$i" -lt "$reps" ]; do
    t0=$(now)
    "$@" >/dev/null 2>&1
    t=$((($(now) - t0) / 1000))
    if [ -z "$b" ] || [ "$t" -lt "$b" ]; then b=$t; fi
    i=$((i + 1))
  done
  printf '%-34s %8d.%03d ms\n' "$name" $((b / 1000)) $((b % 1000))
  last=$b
}
echo "book: $(basename "$book"), $(wc -c <book.txt) bytes of text, EPUB $(wc -c <book.epub) bytes"
best "EPUB" "$bin" book.epub out.pdb Bench
epub=$last
best "the same text through --utf8" "$bin" --utf8 book.txt out2.pdb Bench
text=$last
[ "$text" -gt 0 ] || text=1
echo "EPUB / text: $((epub * 100 / text / 100)).$(((epub * 100 / text) % 100))"
best "a tiny HTML page" "$bin" tiny.html t1.pdb T
best "a tiny text" "$bin" tiny.txt t2.pdb T
