// Markup to text: the layout of each kind of element, the sets of HTML
// pages, EPUB books (2 and 3) with their contents, and hostile input.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "markup/markup_book.h"
#include "markup/markup_document.h"
#include "quillon.h"
#include "support/test_support.h"
#include "testkit/zip_model.h"

namespace quillon {
namespace {

using test::Bytes;
using testkit::makeZip;
using testkit::ZipMember;

// Bound on the text a book may yield, 1,048,576 bytes. The size tests lean on this number: three
// chapters of 300,000 letters fit under it and four do not, so a change here means new sizes in
// ZipBombs.
constexpr std::uint64_t kLimit = 1u << 20;

// Views the string's bytes without copying them, so the string must outlive the span. The calls
// below pass the span straight into a reader, where even a temporary string lasts until the call
// returns.
std::span<const std::uint8_t> spanOf(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
std::span<const std::uint8_t> spanOf(const Bytes& b) { return {b.data(), b.size()}; }

// Uses EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and do not
// compile in a function that returns a string. On a failed read the caller therefore still gets
// whatever text the book holds, and its own comparison runs too.
std::string htmlText(const std::string& html) {
  MarkupBook book;
  EXPECT_EQ(readHtml(spanOf(html), kLimit, book), MarkupStatus::ok) << html;
  return book.text;
}

// One row of the table below. The text is the exact UTF-8 expected, with its final line end. Where
// a hex escape is followed by a letter that is itself a hex digit, the literal is split in two, as
// with the no-break space before b; unsplit, the escape would take the b in.
struct LayoutCase {
  const char* label;
  const char* html;
  const char* text;
};

// Each rule of the layout on a small page.
const LayoutCase kLayout[] = {
    {"paragraphs apart, whitespace folded", "<p>One  two\n\t three</p>\n\n<p> Four </p>",
     "One two three\n\nFour\n"},
    {"inline elements flow", "<p>a<b>b</b> <i>c</i>d</p>", "ab cd\n"},
    {"br ends a line, two leave a blank one", "<p>a<br>b<br><br>c</p>", "a\nb\n\nc\n"},
    {"pre keeps its spaces and lines", "<p>x</p><pre>  a  b\n\n  c</pre><p>y</p>",
     "x\n\n  a  b\n\n  c\n\ny\n"},
    {"bulleted items", "<ul><li>one</li><li>two</li></ul>", "\xE2\x80\xA2 one\n\xE2\x80\xA2 two\n"},
    {"numbered items from start", "<ol start=\"3\"><li>a<li>b</ol>", "3. a\n4. b\n"},
    {"an item's paragraph stays by its marker", "<ul><li><p>x</p><p>y</p></li></ul>",
     "\xE2\x80\xA2 x\n\ny\n"},
    {"a list in an item on the next line", "<ol><li>a<ol><li>b</li></ol></li><li>c</li></ol>",
     "1. a\n1. b\n2. c\n"},
    {"table cells apart, rows as lines",
     "<table><tr><th>a</th><td>b</td></tr><tr><td>c</td><td>d</td></tr></table>", "a | b\nc | d\n"},
    {"images by their alt text where it says something",
     "<p>see<img alt=\"a map\" src=\"m.png\">here <img alt=\" \" src=\"y.png\"><img "
     "src=\"z.png\"></p>",
     "see a map here\n"},
    {"script, style, head dropped",
     "<html><head><title>T</title><style>p{color:red}</style></head><body><script>var x = "
     "'<p>no</p>';</script><p>text</p><noscript>no</noscript></body></html>",
     "text\n"},
    {"references and entities decoded",
     "<p>&amp; &lt;b&gt; &eacute;&#233;&#xE9; &#x263A; a&nbsp;b &hellip;</p>",
     "& <b> \xC3\xA9\xC3\xA9\xC3\xA9 \xE2\x98\xBA a\xC2\xA0"
     "b \xE2\x80\xA6\n"},
    {"soft hyphens dropped", "<p>hy&shy;phen hy\xC2\xADphen</p>", "hyphen hyphen\n"},
    {"headings and blocks as lines", "<h1>Title</h1><div>a</div><div>b</div><h2>Sub</h2>",
     "Title\n\na\n\nb\n\nSub\n"},
    {"blank lines at most one", "<p>a</p><div><div><p></p></div></div><br><br><br><p>b</p>",
     "a\n\nb\n"},
    {"definition lists and quotes",
     "<dl><dt>term</dt><dd>meaning</dd></dl><blockquote>q</blockquote>", "term\nmeaning\n\nq\n"},
    {"nothing at all", "<html><head><title>x</title></head><body> </body></html>", ""},
};

// EXPECT keeps the loop going after a mismatch, so one run reports each broken rule by its label.
TEST(MarkupLayout, EachRule) {
  for (const LayoutCase& c : kLayout) {
    EXPECT_EQ(htmlText(c.html), c.text) << c.label;
  }
}

TEST(MarkupLayout, XhtmlReadAsXmlWherever) {
  // As XML, a self-closed script ends where it stands; the HTML parser
  // would take the rest of the page for script.
  const std::string xhtml =
      "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>t</title>"
      "</head><body><script src=\"a.js\"/><p>visible</p><p>&nbsp;x</p></body></html>";
  // Checks first that the page is well formed enough for the XML reading; if it were not, the EPUB
  // step below could pass or fail through the HTML reading and prove nothing about XML.
  MarkupDocument doc = MarkupDocument::xhtml(spanOf(xhtml));
  ASSERT_TRUE(doc.parsed());
  // The shortest chain a reader can follow: the container names p.opf, its spine names id a, the
  // manifest maps that to a.xhtml.
  const Bytes book =
      makeZip({{"mimetype", "application/epub+zip", true},
               {"META-INF/container.xml",
                "<container><rootfiles><rootfile full-path=\"p.opf\"/></rootfiles></container>"},
               {"p.opf",
                "<package><manifest><item id=\"a\" href=\"a.xhtml\" "
                "media-type=\"application/xhtml+xml\"/></manifest><spine><itemref "
                "idref=\"a\"/></spine></package>"},
               {"a.xhtml", xhtml}});
  MarkupBook read;
  ASSERT_EQ(readEpub(spanOf(book), kLimit, read), MarkupStatus::ok);
  // Had the script swallowed the page, there would be no "visible" here. The no-break space shows
  // that &nbsp;, which plain XML does not define, is decoded although the page declares no DTD,
  // and that it is not folded away like an ordinary space.
  EXPECT_EQ(read.text, "visible\n\n\xC2\xA0x\n");
}

// The input is a std::string and not a C string because the UTF-16 row contains zero bytes, which
// would end a C string early. For the same reason that row gives its length, 10, explicitly: two
// bytes of mark and four characters of two bytes.
struct CharsetCase {
  const char* label;
  std::string bytes;
  const char* text;
};

// Covers the sources of a charset: a byte order mark, a meta element, or the bytes themselves. In
// the first row 0xE9 followed by a space cannot be UTF-8, so windows-1252 applies and 0x93 and
// 0x94 become curly quotes. In the last row 0x80 would be a control character in true ISO 8859-1;
// the euro sign shows the windows-1252 reading.
TEST(MarkupCharset, AsBrowsersFindIt) {
  const CharsetCase cases[] = {
      {"windows-1252 where not UTF-8", "<p>caf\xE9 \x93q\x94</p>",
       "caf\xC3\xA9 \xE2\x80\x9Cq\xE2\x80\x9D\n"},
      {"UTF-8 found by its bytes", "<p>caf\xC3\xA9</p>", "caf\xC3\xA9\n"},
      {"the UTF-8 byte order mark", "\xEF\xBB\xBF<p>\xC3\xA9</p>", "\xC3\xA9\n"},
      {"a UTF-16 byte order mark", std::string("\xFF\xFE<\0p\0>\0\xE9\0", 10), "\xC3\xA9\n"},
      {"the meta charset", "<meta charset=\"ISO-8859-2\"><p>\xB1</p>", "\xC4\x85\n"},
      {"http-equiv's charset",
       "<meta http-equiv=\"Content-Type\" content=\"text/html; "
       "charset=windows-1251\"><p>\xE4\xE0</p>",
       "\xD0\xB4\xD0\xB0\n"},
      {"ISO 8859-1 read as windows-1252", "<meta charset=iso-8859-1><p>\x80</p>", "\xE2\x82\xAC\n"},
  };
  for (const CharsetCase& c : cases) EXPECT_EQ(htmlText(c.bytes), c.text) << c.label;
}

// Headings h1 to h3 become contents entries whose depth is the level less one. The h4 stays in the
// text only, and the empty h3 gives neither a line nor an entry.
TEST(MarkupHtml, HeadingsAsContents) {
  const std::string page =
      "<html><head><title> The   Page </title></head><body><h1 id=\"a\">One</h1><p>x</p>"
      "<h2>Two <i>parts</i></h2><h4>not this</h4><h3></h3><h3>Three</h3></body></html>";
  MarkupBook book;
  ASSERT_EQ(readHtml(spanOf(page), kLimit, book), MarkupStatus::ok);
  EXPECT_EQ(book.title, "The Page");
  EXPECT_EQ(book.text, "One\n\nx\n\nTwo parts\n\nnot this\n\nThree\n");
  // Must be an ASSERT: the lines below index the entries, and a shorter list would be read past
  // its end.
  ASSERT_EQ(book.contents.size(), 3u);
  EXPECT_EQ(book.contents[0].offset, 0u);
  EXPECT_EQ(book.contents[0].title, "One");
  // Offsets count bytes of the finished text. "One", a blank line, "x" and another blank line take
  // 3 + 2 + 1 + 2 = 8 bytes, so this entry is at 8.
  EXPECT_EQ(book.contents[1].offset, book.text.find("Two"));
  EXPECT_EQ(book.contents[1].depth, 1u);
  EXPECT_EQ(book.contents[1].title, "Two parts");
  EXPECT_EQ(book.contents[2].offset, book.text.find("Three"));
  EXPECT_EQ(book.contents[2].depth, 2u);
}

std::string textOf(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Zips a fixture folder of the source tree at run time, so the fixtures stay plain files. Several
// tests share each folder and compare exact text, offsets and messages; editing a fixture means
// updating them together.
Bytes fixtureBook(const char* name) {
  return makeZip(
      testkit::folderMembers(std::string(QUILLON_SOURCE_DIR) + "/tests/fixtures/epub/" + name));
}

// Checks that each entry points at the start of the text or just after a line end. The ASSERT
// guards the indexing after it, but it returns only from this helper: the calling test goes on,
// marked as failed.
void expectAtLineStarts(const MarkupBook& book) {
  for (const ContentsEntry& e : book.contents) {
    ASSERT_LE(e.offset, book.text.size()) << e.title;
    EXPECT_TRUE(e.offset == 0 || book.text[e.offset - 1] == '\n') << e.title;
  }
}

// Follows a whole EPUB 3 book from its archive to text and contents, including a list, a table,
// preformatted lines, an image read by its alt text, and a non-linear document whose text comes
// last.
TEST(MarkupEpub, Epub3NavigationDocument) {
  const Bytes bytes = fixtureBook("epub3");
  MarkupBook book;
  ASSERT_EQ(readEpub(spanOf(bytes), kLimit, book), MarkupStatus::ok);
  EXPECT_EQ(book.title, "A Small Book");
  EXPECT_EQ(
      book.text,
      "Chapter One\n\nIt was a caf\xC3\xA9 of the old kind.\n\n"
      "\xE2\x80\xA2 bread\n\xE2\x80\xA2 wine\n\nA Second Part\n\nMore\xE2\x80\x94text.\n\n"
      "Chapter Two\n\nName | Age\nAnn | 30\n\n  two  spaces\n    four\n\nA map of the town\n\n"
      "The notes, read last.\n");
  EXPECT_EQ(book.documents, 3u);
  EXPECT_EQ(book.notDocuments, 1u);  // the cover image
  // The non-linear document is counted here, yet its text is kept and it has an entry in the
  // contents, "Notes".
  EXPECT_EQ(book.nonLinear, 1u);
  EXPECT_TRUE(book.missing.empty());
  ASSERT_EQ(book.contents.size(), 4u);
  // Titles come from the navigation document, not from the text, so they may differ from the line
  // they point at: the entry "Notes" lands on the line beginning "The notes". Hence two arrays,
  // one for the title and one for the text to search for.
  const char* titles[] = {"Chapter One", "A Second Part", "Chapter Two", "Notes"};
  const char* starts[] = {"Chapter One", "A Second Part", "Chapter Two", "The notes"};
  const std::uint32_t depths[] = {0, 1, 0, 0};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(book.contents[i].title, titles[i]);
    // The search returns the first occurrence, so each start string must not appear earlier in the
    // book than the place it stands for.
    EXPECT_EQ(book.contents[i].offset, book.text.find(starts[i])) << titles[i];
    EXPECT_EQ(book.contents[i].depth, depths[i]);
  }
  expectAtLineStarts(book);
}

// The EPUB 2 counterpart, with contents from an NCX. It also shows that a spine file absent from
// the archive does not fail the book: the status stays ok and the rest is read.
TEST(MarkupEpub, Epub2NcxAndAMissingFile) {
  const Bytes bytes = fixtureBook("epub2");
  MarkupBook book;
  ASSERT_EQ(readEpub(spanOf(bytes), kLimit, book), MarkupStatus::ok);
  EXPECT_EQ(book.title, "Second Edition");
  // a.html names an external DTD, never loaded: &nbsp; and &hellip; read
  // as HTML has them. b.html is not well formed: read as HTML.
  EXPECT_EQ(book.text,
            "Premier\n\nL\xE2\x80\x99\xC3\xA9t\xC3\xA9\xC2\xA0"
            "d\xC3\xA9j\xC3\xA0\xE2\x80\xA6\n\n"
            "Une partiement.\n\nSecond\n\nLeft open \xC3\xA9\n\nand again\na new line\n\n3. "
            "three\n4. four\n");
  ASSERT_EQ(book.missing.size(), 1u);
  // The path is the full one inside the archive, which is also how the program and the library
  // name the file in their messages.
  EXPECT_EQ(book.missing[0], "OPS/text/gone.html");
  ASSERT_EQ(book.contents.size(), 3u);
  EXPECT_EQ(book.contents[0].title, "Premier");
  EXPECT_EQ(book.contents[0].offset, 0u);
  EXPECT_EQ(book.contents[1].title, "Une partie");
  EXPECT_EQ(book.contents[1].depth, 1u);
  // The entry's title is shorter than the word in the text, so the search uses the text's own
  // wording.
  EXPECT_EQ(book.contents[1].offset, book.text.find("Une partiement"));
  EXPECT_EQ(book.contents[2].offset, book.text.find("Second"));
  expectAtLineStarts(book);
}

// Names c.opf as the package document. A test that uses this container must store its package
// under that name, or leave it out on purpose to get noPackage.
const char* kContainer =
    "<?xml version=\"1.0\"?><container xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">"
    "<rootfiles><rootfile full-path=\"c.opf\" media-type=\"application/oebps-package+xml\"/>"
    "</rootfiles></container>";

// Builds a package whose manifest and spine list the same documents in order: for 2, ids d0 and d1
// at d0.xhtml and d1.xhtml. The names must agree with documentName, which names the archive
// members. The metadata is empty, so these books have no title.
std::string opfOf(int documents) {
  std::string manifest, spine;
  for (int i = 0; i < documents; ++i) {
    const std::string n = std::to_string(i);
    manifest +=
        "<item id=\"d" + n + "\" href=\"d" + n + ".xhtml\" media-type=\"application/xhtml+xml\"/>";
    spine += "<itemref idref=\"d" + n + "\"/>";
  }
  // Tests find the closing manifest and spine tags in this string and insert further items before
  // them, so each tag has to appear exactly once and in this spelling.
  return "<package xmlns=\"http://www.idpf.org/2007/opf\"><metadata/><manifest>" + manifest +
         "</manifest><spine>" + spine + "</spine></package>";
}

// Built by appending: GCC 12 warns of an overlap that is not there in
// "d" + std::to_string(i) + ".xhtml".
std::string documentName(std::size_t i) {
  std::string name = "d";
  name.append(std::to_string(i)).append(".xhtml");
  return name;
}

// A book of one document per entry of documents.
Bytes bookOf(const std::vector<std::string>& documents, std::vector<ZipMember> extra = {}) {
  std::vector<ZipMember> m = {{"mimetype", "application/epub+zip", true},
                              {"META-INF/container.xml", kContainer},
                              {"c.opf", opfOf(static_cast<int>(documents.size()))}};
  for (std::size_t i = 0; i < documents.size(); ++i) m.push_back({documentName(i), documents[i]});
  // The extra members were taken by value, so they can be moved out without touching anything the
  // caller holds.
  for (ZipMember& e : extra) m.push_back(std::move(e));
  return makeZip(m);
}

// Reads into a fresh book on each call, so nothing carries over when a test reuses its own
// variable. The result is handed out on failure as well, which lets ZipBombs look at the text left
// by a refused book.
MarkupStatus statusOf(const Bytes& bytes, MarkupBook* out = nullptr, std::uint64_t limit = kLimit) {
  MarkupBook book;
  const MarkupStatus s = readEpub(spanOf(bytes), limit, book);
  if (out != nullptr) *out = std::move(book);
  return s;
}

// Goes through the steps of opening a book and breaks them one at a time. The intact archive is
// read first, so that a later failure can be put down to the damage and not to the way the book
// was built.
TEST(MarkupEpub, BadArchives) {
  const Bytes good = bookOf({"<html><body><p>text</p></body></html>"});
  EXPECT_EQ(statusOf(good), MarkupStatus::ok);
  EXPECT_EQ(statusOf(test::bytesOf("just some text, no zip")), MarkupStatus::notZip);
  EXPECT_EQ(statusOf(Bytes()), MarkupStatus::notZip);
  // Cut short: the directory at the end is gone.
  EXPECT_EQ(statusOf(Bytes(good.begin(), good.begin() + good.size() / 2)), MarkupStatus::cutShort);
  // The end record of a ZIP archive takes at least 22 bytes, so losing ten leaves it incomplete
  // rather than absent, a different case from the cut in half above.
  EXPECT_EQ(statusOf(Bytes(good.begin(), good.end() - 10)), MarkupStatus::cutShort);
  EXPECT_EQ(statusOf(makeZip({{"mimetype", "application/epub+zip", true}})),
            MarkupStatus::noContainer);
  // A container that parses but names no package gives the same status as an absent one, and so
  // does the next, which is not XML.
  EXPECT_EQ(statusOf(makeZip({{"META-INF/container.xml", "<container><rootfiles/></container>"}})),
            MarkupStatus::noContainer);
  EXPECT_EQ(statusOf(makeZip({{"META-INF/container.xml", "not < xml &"}})),
            MarkupStatus::noContainer);
  // The container is good and names c.opf, which the archive does not have.
  EXPECT_EQ(statusOf(makeZip({{"META-INF/container.xml", kContainer}})), MarkupStatus::noPackage);
}

TEST(MarkupEpub, SpineItemsSkipped) {
  std::string opf = opfOf(1);
  // Replacing zero characters inserts the item just before the closing tag.
  opf.replace(opf.find("</manifest>"), 0,
              "<item id=\"img\" href=\"i.png\" media-type=\"image/png\"/>");
  // Two spine entries that give no text, for different reasons: img is in the manifest but is an
  // image, while nowhere has no manifest item.
  opf.replace(opf.find("</spine>"), 0, "<itemref idref=\"img\"/><itemref idref=\"nowhere\"/>");
  MarkupBook book;
  // This archive has no mimetype member, and ok is still expected.
  ASSERT_EQ(statusOf(makeZip({{"META-INF/container.xml", kContainer},
                              {"c.opf", opf},
                              {"d0.xhtml", "<p>kept</p>"},
                              {"i.png", "\x89PNG"}}),
                     &book),
            MarkupStatus::ok);
  EXPECT_EQ(book.text, "kept\n");
  // Only the image counts here; the entry without a manifest item does not add to the number.
  EXPECT_EQ(book.notDocuments, 1u);
}

// The three files differ only in the algorithm and point at the same chapter. The AES one refuses
// the book; the two algorithms used for embedded fonts leave it readable.
TEST(MarkupEpub, Encryption) {
  // The first literal is wrapped in a std::string because two character pointers cannot be added
  // with +.
  auto encryption = [](const char* algorithm) {
    return std::string(
               "<encryption xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\" "
               "xmlns:enc=\"http://www.w3.org/2001/04/"
               "xmlenc#\"><enc:EncryptedData><enc:EncryptionMethod "
               "Algorithm=\"") +
           algorithm +
           "\"/><enc:CipherData><enc:CipherReference "
           "URI=\"d0.xhtml\"/></enc:CipherData></enc:EncryptedData></encryption>";
  };
  const std::vector<std::string> docs = {"<p>text</p>"};
  EXPECT_EQ(statusOf(bookOf(docs, {{"META-INF/encryption.xml",
                                    encryption("http://www.w3.org/2001/04/xmlenc#aes128-cbc")}})),
            MarkupStatus::encrypted);
  EXPECT_EQ(statusOf(bookOf(docs, {{"META-INF/encryption.xml",
                                    encryption("http://www.idpf.org/2008/embedding")}})),
            MarkupStatus::ok);
  EXPECT_EQ(statusOf(bookOf(
                docs, {{"META-INF/encryption.xml", encryption("http://ns.adobe.com/pdf/enc#RC")}})),
            MarkupStatus::ok);
}

// Each of the three documents must be read with status ok while its entities contribute nothing:
// external files through general and parameter entities, nested entities that multiply, and an
// external DTD.
TEST(MarkupHostile, NoFileReadNoEntityExpanded) {
  test::TempDir dir;
  // A file that really exists with known content, so a reader that did follow the entity would put
  // text into the book that the checks below can find.
  const std::string secret = dir.path("secret.txt");
  test::writeFile(secret, test::bytesOf("SECRET-CONTENT\n"));
  const std::string external =
      "<?xml version=\"1.0\"?><!DOCTYPE html [<!ENTITY a SYSTEM \"file:///etc/passwd\">"
      "<!ENTITY b SYSTEM \"file://" +
      secret + "\"><!ENTITY % p SYSTEM \"file://" + secret +
      "\"> %p;]>"
      "<html><body><p>x&a;y&b;z</p></body></html>";
  std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">";
  // Each level refers ten times to the one before, and the first to lol itself, which has no
  // number. Nine levels make lol9 stand for 10 to the 9th copies of three letters, about 3 GB if
  // expanded.
  for (int i = 1; i <= 9; ++i) {
    laughs += "<!ENTITY lol" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k)
      laughs += "&lol" + (i == 1 ? std::string() : std::to_string(i - 1)) + ";";
    laughs += "\">";
  }
  laughs += "]><html><body><p>a&lol9;b</p></body></html>";
  const std::string dtd =
      "<?xml version=\"1.0\"?><!DOCTYPE html SYSTEM "
      "\"file:///etc/passwd\"><html><body><p>q</p></body></html>";
  for (const std::string& doc : {external, laughs, dtd}) {
    MarkupBook book;
    ASSERT_EQ(statusOf(bookOf({doc}), &book), MarkupStatus::ok);
    EXPECT_EQ(book.text.find("root:"), std::string::npos);
    EXPECT_EQ(book.text.find("SECRET"), std::string::npos);
    // Even one expansion of lol1 would put "lollol" in the text, so this catches the lowest level
    // and not just the full blow-up.
    EXPECT_EQ(book.text.find("lollol"), std::string::npos);
    EXPECT_LT(book.text.size(), 200u) << book.text;
    // The package files are read the same way.
    MarkupBook asPackage;
    std::string opf = opfOf(1);
    // Puts the hostile prologue, everything before the html tag, in front of a valid package, so
    // the same declarations are met while the package is parsed.
    EXPECT_EQ(statusOf(makeZip({{"META-INF/container.xml", kContainer},
                                {"c.opf", doc.substr(0, doc.find("<html")) + opf},
                                {"d0.xhtml", "<p>t</p>"}}),
                       &asPackage),
              MarkupStatus::ok);
  }
}

TEST(MarkupEpub, TheSameBookOnAnyNumberOfThreads) {
  // Documents of every shape: empty ones, one ending in line ends, places
  // at a document's end (which land on the next document's first line).
  std::vector<std::string> docs;
  // The navigation lists two places for each document, its start and its anchor "end", so document
  // i has the entries 2i and 2i + 1.
  std::string nav = "<html><body><nav epub:type=\"toc\"><ol>";
  for (int i = 0; i < 60; ++i) {
    const std::string n = std::to_string(i);
    // Four shapes in turn, so that each borders on the others: a normal document, an empty one,
    // one ending in line breaks, and one that is not well formed and has to be read as HTML.
    switch (i % 4) {
      case 0:
        docs.push_back("<h1>Part " + n + "</h1><p>text " + n + "<a id=\"end\"/></p>");
        break;
      case 1:
        docs.push_back("<html><body></body></html>");
        break;
      case 2:
        docs.push_back("<p>lines " + n + "<br/><br/><br/></p>");
        break;
      default:
        docs.push_back("<p>broken " + n + " &nbsp;<p id=\"end\">open");
        break;
    }
    nav += "<li><a href=\"d" + n + ".xhtml\">" + n + "</a></li><li><a href=\"d" + n +
           ".xhtml#end\">e</a></li>";
  }
  nav += "</ol></nav></body></html>";
  std::string opf = opfOf(static_cast<int>(docs.size()));
  opf.replace(opf.find("</manifest>"), 0,
              "<item id=\"n\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" "
              "properties=\"nav\"/>");
  std::vector<ZipMember> m = {
      {"META-INF/container.xml", kContainer}, {"c.opf", opf}, {"nav.xhtml", nav}};
  for (std::size_t i = 0; i < docs.size(); ++i) m.push_back({documentName(i), docs[i]});
  const Bytes bytes = makeZip(m);
  // The reading on one thread is the reference. It is checked on its own first, because comparing
  // the threaded runs with it would not reveal a fault they share.
  MarkupBook one;
  ASSERT_EQ(readEpub(spanOf(bytes), kLimit, one, 1), MarkupStatus::ok);
  // The rule of one blank line at most has to hold across the joins between documents too, also
  // after an empty one or one that ends in line breaks.
  EXPECT_EQ(one.text.find("\n\n\n"), std::string::npos);
  ASSERT_EQ(one.contents.size(), 120u);
  for (const ContentsEntry& e : one.contents) {
    // Strictly less, unlike in expectAtLineStarts: here no place may sit at the very end of the
    // text, and it guards the indexing on the next line.
    ASSERT_LT(e.offset, one.text.size());
    // Entries titled "e" are exempt since their anchor can lie in the middle of a line, as it does
    // after "text 0".
    EXPECT_TRUE(e.offset == 0 || one.text[e.offset - 1] == '\n' || e.title == "e") << e.title;
  }
  // An empty document's place is the next one's first line.
  EXPECT_EQ(one.contents[2].offset, one.text.find("lines 2"));
  for (const unsigned threads : {2u, 4u, 16u}) {
    MarkupBook many;
    ASSERT_EQ(readEpub(spanOf(bytes), kLimit, many, threads), MarkupStatus::ok);
    EXPECT_EQ(many.text, one.text) << threads;
    ASSERT_EQ(many.contents.size(), one.contents.size());
    for (std::size_t i = 0; i < one.contents.size(); ++i) {
      EXPECT_EQ(many.contents[i].offset, one.contents[i].offset) << threads << " " << i;
    }
  }
}

TEST(MarkupHostile, DeepNesting) {
  // Deep enough to exhaust the stack of a reader that recursed once per element. The nested divs
  // make 1,100,001 bytes of markup, more than kLimit, and ok is still expected: what counts
  // against the limit is the text, here one letter and a line end.
  const int depth = 100000;
  std::string deep;
  for (int i = 0; i < depth; ++i) deep += "<div>";
  deep += "x";
  for (int i = 0; i < depth; ++i) deep += "</div>";
  MarkupBook book;
  ASSERT_EQ(statusOf(bookOf({deep}), &book), MarkupStatus::ok);
  EXPECT_EQ(book.text, "x\n");
  EXPECT_EQ(htmlText(deep), "x\n");
  // Open and never closed, and lists in lists.
  std::string open;
  for (int i = 0; i < depth; ++i) open += "<ul><li>";
  open += "y";
  // Only the survival of the letter is checked, not the exact layout of so many nested list
  // markers.
  EXPECT_NE(htmlText(open).find("y"), std::string::npos);
  // Contents nested that deep: the parser's tree stops at its own depth
  // limit (256), what it holds is read.
  for (const int levels : {100, depth}) {
    std::string nav = "<html><body><nav epub:type=\"toc\">";
    // The lists and items are never closed, so this navigation document is not well formed XML and
    // its contents must come from a lenient reading.
    for (int i = 0; i < levels; ++i) nav += "<ol><li><a href=\"d0.xhtml\">n</a>";
    nav += "</nav></body></html>";
    std::string opf = opfOf(1);
    opf.replace(opf.find("</manifest>"), 0,
                "<item id=\"n\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" "
                "properties=\"nav\"/>");
    ASSERT_EQ(statusOf(makeZip({{"META-INF/container.xml", kContainer},
                                {"c.opf", opf},
                                {"d0.xhtml", "<p>t</p>"},
                                {"nav.xhtml", nav}}),
                       &book),
              MarkupStatus::ok);
    // Each level takes two elements, ol and li, so 100 levels stay within the tree's limit: 100
    // entries, the innermost at depth 99. At 100,000 levels only an upper bound is asked for,
    // since the cut falls inside the list.
    if (levels == 100) {
      ASSERT_EQ(book.contents.size(), 100u);
      EXPECT_EQ(book.contents.back().depth, 99u);
    } else {
      EXPECT_LT(book.contents.size(), 256u);
    }
  }
}

TEST(MarkupHostile, ZipBombs) {
  // One document that inflates to 64 MiB: refused by its stated size
  // before anything is inflated.
  MarkupBook book;
  EXPECT_EQ(statusOf(bookOf({"<p>" + std::string(64u << 20, 'a') + "</p>"}), &book),
            MarkupStatus::tooLarge);
  // Documents each within bounds whose text together passes the limit:
  // stopped at the limit.
  const std::string chapter = "<p>" + std::string(300000, 'b') + "</p>";
  // Four chapters hold 1,200,000 letters against a limit of 1,048,576, while the three read below
  // hold 900,000 and pass.
  EXPECT_EQ(statusOf(bookOf({chapter, chapter, chapter, chapter}), &book), MarkupStatus::tooLarge);
  // The text gathered before the refusal must itself stay within the limit; a reader that appended
  // first and checked afterwards would fail here.
  EXPECT_LE(book.text.size(), kLimit);
  EXPECT_EQ(statusOf(bookOf({chapter, chapter, chapter}), &book), MarkupStatus::ok);
  // A document that states a small size and holds more: never inflated
  // past what it states; reported missing, the others read.
  Bytes lying = bookOf({"<p>" + std::string(1u << 20, 'c') + "</p>", "<p>fine</p>"});
  const std::string name = "d0.xhtml";
  std::size_t patched = 0;
  // Looks for the two headers that describe d0.xhtml. A local header starts with PK 3 4 and has
  // the name at byte 30; a central directory header starts with PK 1 2 and has it at byte 46.
  // Comparing the name leaves the other members as they are.
  for (std::size_t i = 0; i + 46 < lying.size(); ++i) {
    const bool local =
        lying[i] == 'P' && lying[i + 1] == 'K' && lying[i + 2] == 3 && lying[i + 3] == 4 &&
        std::string(lying.begin() + i + 30, lying.begin() + i + 30 + name.size()) == name;
    const bool central =
        lying[i] == 'P' && lying[i + 1] == 'K' && lying[i + 2] == 1 && lying[i + 3] == 2 &&
        std::string(lying.begin() + i + 46, lying.begin() + i + 46 + name.size()) == name;
    if (!local && !central) continue;
    const std::size_t at = i + (local ? 22 : 24);  // the uncompressed size
    // The size is four bytes, lowest first, so 100 followed by three zeros states 100 bytes for a
    // document that really holds 1,048,583.
    lying[at] = 100;
    lying[at + 1] = lying[at + 2] = lying[at + 3] = 0;
    ++patched;
  }
  // Both headers must have been changed. With only one patched, the two sizes would disagree and
  // the test would be about something else.
  ASSERT_EQ(patched, 2u);
  ASSERT_EQ(statusOf(lying, &book), MarkupStatus::ok);
  // The document is reported as a whole; none of its first 100 bytes reach the text, as the next
  // check shows.
  EXPECT_EQ(book.missing, std::vector<std::string>{"d0.xhtml"});
  EXPECT_EQ(book.text, "fine\n");
}

}  // namespace
}  // namespace quillon

namespace quillon {
namespace {

// The program on books: a black box in a folder of its own.
struct ProgramCase {
  const char* label;
  Bytes book;
  std::vector<std::string> names;  // after the book and the database
  // The exit status: in the table, 0 for a converted book, 3 for one that cannot be read and 4 for
  // one that is too large.
  int status;
  const char* outputHas;  // a line the output holds
};

TEST(MarkupProgram, BooksToDatabases) {
  const Bytes epub3 = fixtureBook("epub3");
  const Bytes epub2 = fixtureBook("epub2");
  Bytes cut(epub3.begin(), epub3.begin() + epub3.size() / 2);
  // Written without namespaces and without naming an encrypted file; the algorithm alone is enough
  // for the refusal.
  const std::string drm =
      "<encryption><EncryptedData><EncryptionMethod Algorithm=\"http://www.w3.org/2001/04/"
      "xmlenc#aes256-cbc\"/></EncryptedData></encryption>";
  const ProgramCase cases[] = {
      {"the title as the name",
       epub3,
       {},
       0,
       "saving to out.pdb as <A Small Book> (the book's title), compressed"},
      {"a name given", epub3, {"Mine"}, 0, "saving to out.pdb as <Mine>, compressed"},
      {"a missing spine file named",
       epub2,
       {},
       0,
       "in.epub: OPS/text/gone.html is missing from the book or damaged; the rest is converted"},
      {"a non-document counted",
       epub3,
       {},
       0,
       "in.epub: 1 item of the reading order that is no document (images...) left out"},
      {"cut short",
       cut,
       {},
       3,
       "in.epub: the EPUB book is cut short or damaged (its ZIP directory is missing)"},
      {"no container",
       makeZip({{"mimetype", "application/epub+zip", true}, {"a.xhtml", "<p>x</p>"}}),
       {},
       3,
       "in.epub: not a readable EPUB book (no META-INF/container.xml naming its package document)"},
      {"no package",
       makeZip(
           {{"mimetype", "application/epub+zip", true}, {"META-INF/container.xml", kContainer}}),
       {},
       3,
       "in.epub: not a readable EPUB book (its package document is missing or damaged)"},
      {"encrypted",
       bookOf({"<p>secret</p>"}, {{"META-INF/encryption.xml", drm}}),
       {},
       3,
       "in.epub: the book is encrypted (DRM) and cannot be read"},
      {"a zip bomb",
       bookOf({"<p>" + std::string(300u << 20, 'a') + "</p>"}),
       {},
       4,
       "in.epub: text too large"},
  };
  // The table is built in full before the first run, including the 300 MiB string of the last row,
  // so the test needs that memory whichever case is of interest.
  for (const ProgramCase& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir dir;
    test::writeFile(dir.path("in.epub"), c.book);
    // An older database stands in the way of the output, so a refused book can be shown to leave
    // it alone.
    test::writeFile(dir.path("out.pdb"), test::bytesOf("old"));
    std::vector<std::string> args = {"in.epub", "out.pdb"};
    args.insert(args.end(), c.names.begin(), c.names.end());
    const test::RunResult r = test::runQuillon(args, dir.root());
    EXPECT_EQ(r.status, c.status) << r.output;
    // A substring search, so other lines may surround the expected one; the two epub3 rows with no
    // name check different lines of the same conversion.
    EXPECT_NE(r.output.find(c.outputHas), std::string::npos) << r.output;
    if (c.status != 0) {
      // After a failure the old database still has its content, and the folder listing shows that
      // no partial or temporary file is left beside it.
      EXPECT_EQ(test::readFile(dir.path("out.pdb")), test::bytesOf("old"));
      EXPECT_EQ(test::listFolder(dir.root()), (std::vector<std::string>{"in.epub", "out.pdb"}));
    }
  }
}

// Goes the whole way round: book to database, database back to text and bookmark list, then
// compares the list with positions found in that text.
TEST(MarkupProgram, TheContentsAsBookmarks) {
  test::TempDir dir;
  test::writeFile(dir.path("in.epub"), fixtureBook("epub3"));
  ASSERT_EQ(test::runQuillon({"in.epub", "out.pdb"}, dir.root()).status, 0);
  ASSERT_EQ(
      test::runQuillon({"-d", "--utf8", "--lf", "--bookmark-list=list.txt", "out.pdb", "out.txt"},
                       dir.root())
          .status,
      0);
  // Each entry at the first byte of the line its text begins, in the text
  // as -d writes it.
  const std::string text = textOf(test::readFile(dir.path("out.txt")));
  const std::string list = textOf(test::readFile(dir.path("list.txt")));
  // Three of the strings include the line end, so that they match a whole line; the last stops
  // mid-line, as more text follows on it.
  const std::string starts[] = {"Chapter One\n", "A Second Part\n", "Chapter Two\n", "The notes"};
  const char* names[] = {"Chapter One", "A Second Part", "Chapter Two", "Notes"};
  std::string expected;
  for (int i = 0; i < 4; ++i)
    expected += std::to_string(text.find(starts[i])) + "\t" + names[i] + "\n";
  // Compared as a whole, so an additional, absent or reordered bookmark fails as well as a wrong
  // offset.
  EXPECT_EQ(list, expected);
  // A bookmark option replaces them: here the chapters found in the text.
  ASSERT_EQ(test::runQuillon({"--bookmarks", "in.epub", "found.pdb"}, dir.root()).status, 0);
  ASSERT_EQ(
      test::runQuillon({"-d", "--utf8", "--lf", "--bookmark-list=found.txt", "found.pdb", "f.txt"},
                       dir.root())
          .status,
      0);
  // "Notes" exists only as a title in the book's contents, while the text says "The notes". Its
  // absence shows that the list came from the text and not from the contents.
  EXPECT_EQ(textOf(test::readFile(dir.path("found.txt"))).find("Notes"), std::string::npos);
  // An HTML page's headings.
  test::writeFile(dir.path("page.html"), test::bytesOf("<h1>One</h1><p>x</p><h2>Two</h2><p>y</p>"));
  ASSERT_EQ(test::runQuillon({"page.html", "page.pdb", "Page"}, dir.root()).status, 0);
  ASSERT_EQ(
      test::runQuillon({"-d", "--lf", "--bookmark-list=page.txt", "page.pdb", "p.txt"}, dir.root())
          .status,
      0);
  // "Two" is at byte 8: "One" and "x", each with two line ends, take 5 and 3 bytes.
  EXPECT_EQ(textOf(test::readFile(dir.path("page.txt"))), "0\tOne\n8\tTwo\n");
}

TEST(MarkupProgram, TheTextAsUnderUtf8) {
  // The book's text, stored as the same text through --utf8 would be,
  // with its contents as the bookmark list of that text.
  test::TempDir dir;
  const Bytes book = fixtureBook("epub3");
  test::writeFile(dir.path("in.epub"), book);
  MarkupBook read;
  // Reads the book through the library call to get the text and offsets that the program is then
  // given as plain files.
  ASSERT_EQ(readEpub(spanOf(book), kLimit, read), MarkupStatus::ok);
  test::writeFile(dir.path("in.txt"), test::bytesOf(read.text));
  std::string list;
  for (const ContentsEntry& e : read.contents)
    list += std::to_string(e.offset) + "\t" + e.title + "\n";
  test::writeFile(dir.path("list.txt"), test::bytesOf(list));
  // Run once with the defaults and once with another charset, because the offsets count UTF-8
  // bytes and have to be carried over to the stored encoding in the same way on both routes.
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, std::vector<std::string>{"--charset=windows-1250"}}) {
    std::vector<std::string> a = options, b = options;
    // Both runs are given the same name; otherwise the book's title would make the databases
    // differ.
    a.insert(a.end(), {"in.epub", "a.pdb", "Same"});
    b.insert(b.end(), {"--utf8", "--bookmark-list=list.txt", "in.txt", "b.pdb", "Same"});
    ASSERT_EQ(test::runQuillon(a, dir.root()).status, 0);
    ASSERT_EQ(test::runQuillon(b, dir.root()).status, 0);
    // Byte for byte, which also requires that nothing in a database depends on when it was
    // written.
    EXPECT_EQ(test::readFile(dir.path("a.pdb")), test::readFile(dir.path("b.pdb")));
  }
  // An HTML page by its content, whatever its name; without a title
  // element, the file's name names it.
  test::writeFile(dir.path("page.txt"), test::bytesOf("<!DOCTYPE html><h1>Hi</h1><p>caf\xE9</p>"));
  // No name is given, which is accepted because the content is recognised as HTML. The name
  // becomes "page", the file name without its extension, and the comparison run below passes that
  // name explicitly.
  const test::RunResult r = test::runQuillon({"page.txt", "p.pdb"}, dir.root());
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.output.find("saving to p.pdb as <page> (the file's name), compressed"),
            std::string::npos)
      << r.output;
  // The same page by hand: the 0xE9 of the page read as windows-1252 and written as UTF-8, and the
  // heading as a bookmark at offset 0.
  test::writeFile(dir.path("p.txt"), test::bytesOf("Hi\n\ncaf\xC3\xA9\n"));
  test::writeFile(dir.path("hi.txt"), test::bytesOf("0\tHi\n"));
  ASSERT_EQ(
      test::runQuillon({"--utf8", "--bookmark-list=hi.txt", "p.txt", "q.pdb", "page"}, dir.root())
          .status,
      0);
  EXPECT_EQ(test::readFile(dir.path("p.pdb")), test::readFile(dir.path("q.pdb")));
  // A page named as one, without <html>; the same bytes named .txt are a
  // text, stored as they are.
  test::writeFile(dir.path("bit.htm"), test::bytesOf("<p>a &amp; b</p>"));
  ASSERT_EQ(test::runQuillon({"bit.htm", "bit.pdb", "Bit"}, dir.root()).status, 0);
  test::writeFile(dir.path("bit.txt"), test::bytesOf("a & b\n"));
  ASSERT_EQ(test::runQuillon({"bit.txt", "bit2.pdb", "Bit"}, dir.root()).status, 0);
  EXPECT_EQ(test::readFile(dir.path("bit.pdb")), test::readFile(dir.path("bit2.pdb")));
  // A plain text still needs its name.
  EXPECT_EQ(test::runQuillon({"p.txt", "r.pdb"}, dir.root()).status, 1);
}

}  // namespace
}  // namespace quillon

namespace quillon {
namespace {

// The C interface takes a book where it takes a text, and gives the
// program's database.
TEST(MarkupLibrary, BooksWhereTextsGo) {
  test::TempDir dir;
  const Bytes epub2 = fixtureBook("epub2");
  test::writeFile(dir.path("in.epub"), epub2);
  // The program's output is the reference for the library's; no name is given on either side, so
  // both take the book's title.
  ASSERT_EQ(test::runQuillon({"in.epub", "out.pdb"}, dir.root()).status, 0);
  unsigned char* out = nullptr;
  std::size_t size = 0;
  quillon_report report;
  // The report is initialised before each call that receives one, here and in the loop of
  // refusals.
  quillon_report_init(&report);
  ASSERT_EQ(quillon_text_to_database(epub2.data(), epub2.size(), nullptr, &out, &size, &report),
            QUILLON_OK);
  // Copies the result for the comparison while the buffer is still held; it is released only
  // further down.
  EXPECT_EQ(Bytes(out, out + size), test::readFile(dir.path("out.pdb")));
  EXPECT_STREQ(report.name, "Second Edition");
  // The contents as its bookmarks.
  ASSERT_EQ(report.bookmark_count, 3u);
  EXPECT_STREQ(report.bookmarks[0].name, "Premier");
  EXPECT_STREQ(report.bookmarks[1].name, "Une partie");
  EXPECT_STREQ(report.bookmarks[2].name, "Second");
  // The bookmarks, the database and the messages are separate allocations, and the caller releases
  // each with quillon_free.
  quillon_free(report.bookmarks);
  ASSERT_NE(report.messages, nullptr);
  // The program's wording without its "in.epub: " prefix, as the library is given bytes and has no
  // file name to show.
  EXPECT_EQ(std::string(report.messages),
            "OPS/text/gone.html is missing from the book or damaged; the rest is converted\n");
  quillon_free(out);
  quillon_free(report.messages);

  struct Refused {
    Bytes book;
    int result;
    const char* message;
  };
  // An algorithm name that means nothing still counts as encryption: only known harmless ones let
  // a book through.
  const std::string drm =
      "<encryption><EncryptedData><EncryptionMethod Algorithm=\"x\"/></EncryptedData></encryption>";
  const Refused refused[] = {
      {bookOf({"<p>t</p>"}, {{"META-INF/encryption.xml", drm}}), QUILLON_E_ENCRYPTED,
       "the book is encrypted (DRM) and cannot be read\n"},
      {Bytes(epub2.begin(), epub2.begin() + 100), QUILLON_E_NOT_BOOK,
       "the EPUB book is cut short or damaged (its ZIP directory is missing)\n"},
  };
  for (const Refused& r : refused) {
    quillon_report_init(&report);
    EXPECT_EQ(quillon_text_to_database(r.book.data(), r.book.size(), nullptr, &out, &size, &report),
              r.result);
    // The pointer still holds the address freed above when the first refused call is made, so this
    // also shows that a failing call resets it to null.
    EXPECT_EQ(out, nullptr);
    ASSERT_NE(report.messages, nullptr);
    EXPECT_STREQ(report.messages, r.message);
    quillon_free(report.messages);
  }
  // Binary mode keeps every byte, a book's too; a name given stands.
  quillon_options options;
  quillon_options_init(&options);
  // With this set the archive is not opened as a book; its bytes are the data to store. The report
  // pointer is null here, which the call accepts.
  options.binary = 1;
  options.name = "Raw";
  ASSERT_EQ(quillon_text_to_database(epub2.data(), epub2.size(), &options, &out, &size, nullptr),
            QUILLON_OK);
  // The database holds the archive's bytes plus its own structure, so it must come out larger than
  // the input.
  EXPECT_GT(size, epub2.size());
  quillon_free(out);
}

}  // namespace
}  // namespace quillon
