// The zTXT, eReader and Mobipocket readers and the zTXT writer, on books
// built here by following the formats' public notes, byte by byte.
#include "palm/palm_book.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "format/byte_order.h"
#include "format/layout.h"
#include "palm/huffcdic.h"
#include "palm/ztxt.h"
#include "quillon.h"
#include "record/compress.h"
#include "record/token_format.h"
#include "support/test_support.h"

namespace quillon {
namespace {

using test::Bytes;
using test::bytesOf;

std::string str(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

// A Palm database of the type and creator, its records (record 0 first).
Bytes palmDatabase(const char* type, const char* creator, const std::vector<Bytes>& records) {
  // Only four bytes each are copied for name, type and creator, so the strings passed must have at
  // least four characters and their ending zero is not stored.
  DatabaseHeader h;
  std::memcpy(h.name.data(), "Book", 4);
  std::memcpy(h.type.data(), type, 4);
  std::memcpy(h.creator.data(), creator, 4);
  h.recordCount = static_cast<std::uint16_t>(records.size());
  Bytes out;
  auto hb = serialize(h);
  out.insert(out.end(), hb.begin(), hb.end());
  // The first record starts after the header, one entry per record and the gap. The loop then
  // moves the offset on by each record's size, so the entries match the order in which the records
  // are appended below. With records of 10 and 20 bytes, the second entry is 10 above the first.
  std::uint32_t offset =
      static_cast<std::uint32_t>(kHeaderSize + records.size() * kEntrySize + kGapSize);
  for (std::size_t k = 0; k < records.size(); ++k) {
    auto e = serialize(makeRecordEntry(offset, 0, static_cast<std::uint16_t>(k)));
    out.insert(out.end(), e.begin(), e.end());
    offset += static_cast<std::uint32_t>(records[k].size());
  }
  out.insert(out.end(), kGapSize, 0);
  for (auto& r : records) out.insert(out.end(), r.begin(), r.end());
  return out;
}

void put16(Bytes& b, std::size_t at, std::uint16_t v) { storeBE16(b.data() + at, v); }
void put32(Bytes& b, std::size_t at, std::uint32_t v) { storeBE32(b.data() + at, v); }

// The buffer has zlib's worst-case size. n goes in as that capacity and comes back as the bytes
// written, so the resize cuts the spare end off. The leading :: picks zlib's compressBound, where
// the unqualified call in palmDocOf is looked up in namespace quillon first.
Bytes zlibOf(const Bytes& in) {
  uLongf n = ::compressBound(static_cast<uLong>(in.size()));
  Bytes out(n);
  compress2(out.data(), &n, in.data(), static_cast<uLong>(in.size()), 9);
  out.resize(n);
  return out;
}

// One PalmDOC block from the library's own compressor. compressBlock returns the length it wrote,
// to which the oversized buffer is cut.
Bytes palmDocOf(const Bytes& in) {
  Bytes out(compressBound(in.size()) + 16);
  out.resize(compressBlock(in.data(), in.size(), out.data()));
  return out;
}

// Records of a database written by writeZtxt, by entry.
std::vector<Bytes> recordsOf(const Bytes& db) {
  // A record ends where the next entry's offset begins, and the last one at the end of the
  // database. The offsets must therefore rise and lie inside db. It serves palmDatabase's output
  // as well, so tests can split a book, alter a record and rebuild it.
  std::size_t n = loadBE16(db.data() + kRecordCountOffset);
  std::vector<Bytes> records;
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t start = loadBE32(db.data() + kHeaderSize + k * kEntrySize);
    std::size_t end =
        k + 1 < n ? loadBE32(db.data() + kHeaderSize + (k + 1) * kEntrySize) : db.size();
    records.emplace_back(db.begin() + start, db.begin() + end);
  }
  return records;
}

// Repeatable text of exactly n bytes. The i / 3 term shifts the cycle: i = 0, 1, 2 give words 0,
// 1, 2, but i = 3 gives (21 + 1) % 6 = 4, "bookmark ". The last word is cut by the resize, and n =
// 0 gives empty text. Line ends are bare LF, which matters to tests that compare bytes.
Bytes wordsText(std::size_t n) {
  Bytes t;
  const char* words[] = {"palm ", "reader ", "zlib ", "record\n", "bookmark ", "the "};
  for (std::size_t i = 0; t.size() < n; ++i) {
    const char* w = words[(i * 7 + i / 3) % 6];
    t.insert(t.end(), w, w + std::strlen(w));
  }
  t.resize(n);
  return t;
}

// The returned status is not looked at here; the tests take it from book.status, together with the
// messages, text and bookmarks.
PalmBook readBook(const Bytes& db, bool utf8 = false) {
  PalmReadOptions o;
  o.utf8 = utf8;
  PalmBook book;
  readPalmBook(db, o, book);
  return book;
}

// ---- zTXT ----------------------------------------------------------------

TEST(Ztxt, WrittenAndReadBackExactly) {
  // The sizes sit on both sides of the 8192-byte record limit, with the empty text and a longer
  // one of 13 records (12 full ones hold 98304 bytes).
  for (std::size_t n : {0, 1, 8191, 8192, 8193, 100000}) {
    Bytes text = wordsText(n);
    std::vector<std::uint8_t> db;
    ASSERT_EQ(writeZtxt(text, {}, db), ZtxtWriteStatus::ok);
    PalmBook book = readBook(db);
    EXPECT_EQ(book.status, PalmStatus::ok) << n << book.messages;
    EXPECT_EQ(book.text, text) << n;
    EXPECT_EQ(book.info.compression, "zlib, random access");
    EXPECT_EQ(book.info.textLength, n);
    // The note's layout: 8192 bytes of text a record, the CRC of the records.
    auto records = recordsOf(db);
    // The count at offset 2 covers text records only. No bookmarks were asked for, so all records
    // but record 0 must be text. This also stops the test before further fields of record 0 are
    // compared.
    ASSERT_EQ(loadBE16(records[0].data() + 2), records.size() - 1);
    EXPECT_EQ(loadBE16(records[0].data() + 8), 8192);
    EXPECT_EQ(records[0][18], kZtxtRandomAccess);
  }
}

// A full flush ends the output on a byte boundary and makes the compressor forget its history.
// Without the second part, record 3 could refer back to text of records 1 and 2, and an inflate
// started at record 3 would fail.
TEST(Ztxt, EveryRecordStartsAfterAFullFlush) {
  Bytes text = wordsText(30000);
  std::vector<std::uint8_t> db;
  ASSERT_EQ(writeZtxt(text, {}, db), ZtxtWriteStatus::ok);
  auto records = recordsOf(db);
  // Record 3 alone, by a raw inflate: what random access needs.
  z_stream z{};
  // Negative window bits ask zlib for a raw deflate stream. The zlib header stands only at the
  // start of record 1, so an ordinary inflate would reject the first bytes of record 3.
  ASSERT_EQ(inflateInit2(&z, -MAX_WBITS), Z_OK);
  Bytes out(8192);
  z.next_in = records[3].data();
  z.avail_in = static_cast<uInt>(records[3].size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  // 30000 bytes fill three records and part of a fourth, so the stream goes on after record 3.
  // Z_SYNC_FLUSH hands out all the text available so far, and Z_OK is a good result although no
  // stream end was seen.
  int r = inflate(&z, Z_SYNC_FLUSH);
  EXPECT_TRUE(r == Z_OK || r == Z_STREAM_END);
  inflateEnd(&z);
  // Text records are counted from 1, so record 3 holds the third 8192 bytes, from 16384 up to
  // 24576.
  EXPECT_EQ(Bytes(out.begin(), out.begin() + (8192 - z.avail_out)),
            Bytes(text.begin() + 2 * 8192, text.begin() + 3 * 8192));
}

TEST(Ztxt, BookmarksWrittenAndReadWithTheirOffsetsInUtf8) {
  Bytes text = bytesOf("caf\xE9 one\nChapter two\nthe end\n");
  ZtxtWriteOptions w;
  // Offset 9 is the start of the second line: "caf", the byte E9, " one" and the LF make nine
  // bytes. The second title is longer than a bookmark's name field, to show where it is cut.
  w.bookmarks = {{0, "Start"}, {9, "Chapter two, a title longer than twenty"}};
  std::vector<std::uint8_t> db;
  ASSERT_EQ(writeZtxt(text, w, db), ZtxtWriteStatus::ok);
  PalmBook bytes = readBook(db);
  ASSERT_EQ(bytes.bookmarks.size(), 2u);
  EXPECT_EQ(bytes.bookmarks[1].offset, 9u);
  EXPECT_EQ(bytes.bookmarks[1].name, "Chapter two, a titl");  // 19 bytes and the zero
  PalmBook utf8 = readBook(db, true);
  EXPECT_EQ(str(utf8.text), "caf\xC3\xA9 one\nChapter two\nthe end\n");
  ASSERT_EQ(utf8.bookmarks.size(), 2u);
  EXPECT_EQ(utf8.bookmarks[1].offset, 10u);  // é takes two bytes
}

// Here the records are mere slices of one zlib stream, with no flush at their edges, so they can
// only be inflated joined and in order. Record 0 is made by hand; byte 18 stays zero, which leaves
// the random access flag unset, and the CRC field stays zero as well, yet the status must be ok.
TEST(Ztxt, OneStreamModeIsRead) {
  Bytes text = wordsText(50000);
  Bytes z = zlibOf(text);
  Bytes r0(32, 0);
  std::vector<Bytes> records{r0};
  for (std::size_t at = 0; at < z.size(); at += 8192) {
    records.emplace_back(z.begin() + at, z.begin() + std::min(z.size(), at + 8192));
  }
  put16(records[0], 0, 0x0128);
  put16(records[0], 2, static_cast<std::uint16_t>(records.size() - 1));
  put32(records[0], 4, static_cast<std::uint32_t>(text.size()));
  put16(records[0], 8, 8192);
  PalmBook book = readBook(palmDatabase("zTXT", "GPlm", records));
  EXPECT_EQ(book.status, PalmStatus::ok) << book.messages;
  EXPECT_EQ(book.text, text);
  EXPECT_EQ(book.info.compression, "zlib, one stream");
}

struct ZtxtFault {
  const char* label;
  // Changes the split records in place before they are put together again. It is a plain function
  // pointer, so the lambdas used for it cannot capture anything.
  void (*harm)(std::vector<Bytes>& records);
  PalmStatus status;
  // A part of the expected messages. An empty string is found in any text, so such a case checks
  // nothing about the messages.
  const char* message;
  std::size_t keptAtLeast;  // bytes of the text's start that must be there
};

TEST(Ztxt, DamageKeepsTheTextThatCanBeRead) {
  // The kept lengths follow from 40000 bytes in records of 8192, which makes five. Damage in
  // record 2 leaves at least record 1, 8192 bytes; half of the last record lost leaves the four
  // before it, 4 * 8192 = 32768. A wrong CRC, record count or bookmark field harms no text, so all
  // 40000 bytes must be there.
  const ZtxtFault faults[] = {
      {"CRC mismatch", [](std::vector<Bytes>& r) { r[0][23] ^= 1; }, PalmStatus::damaged,
       "do not match their CRC", 40000},
      {"a damaged middle record",
       [](std::vector<Bytes>& r) { std::fill(r[2].begin(), r[2].begin() + 40, 0xFF); },
       PalmStatus::damaged, "record 2 is damaged", 8192},
      {"the stream cut short", [](std::vector<Bytes>& r) { r.back().resize(r.back().size() / 2); },
       PalmStatus::damaged, "cut short", 32768},
      {"an absurd record count", [](std::vector<Bytes>& r) { put16(r[0], 2, 65535); },
       PalmStatus::truncated, "the file ends before text record", 40000},
      {"an absurd bookmark count",
       [](std::vector<Bytes>& r) { put16(r[0], 10, 65535), put16(r[0], 12, 1); }, PalmStatus::ok,
       "", 40000},
      {"a bookmark record past the end",
       [](std::vector<Bytes>& r) { put16(r[0], 10, 3), put16(r[0], 12, 900); }, PalmStatus::ok, "",
       40000},
  };
  Bytes text = wordsText(40000);
  std::vector<std::uint8_t> db;
  ASSERT_EQ(writeZtxt(text, {}, db), ZtxtWriteStatus::ok);
  for (const ZtxtFault& f : faults) {
    // Split anew for each fault, so that one fault's damage does not carry over into the next.
    auto records = recordsOf(db);
    f.harm(records);
    // The rebuild computes the offsets again from the changed sizes. A shortened record therefore
    // looks like a short record in a well-formed database, and the fault is met by the zTXT reader
    // itself.
    PalmBook book = readBook(palmDatabase("zTXT", "GPlm", records));
    EXPECT_EQ(book.status, f.status) << f.label << ": " << book.messages;
    EXPECT_NE(book.messages.find(f.message), std::string::npos) << f.label << ": " << book.messages;
    // Must stop the test on failure, because the comparison below walks keptAtLeast bytes of
    // book.text without a further check.
    ASSERT_GE(book.text.size(), f.keptAtLeast) << f.label;
    EXPECT_TRUE(std::equal(book.text.begin(), book.text.begin() + f.keptAtLeast, text.begin()))
        << f.label;
  }
}

TEST(Ztxt, AStreamThatExpandsWithoutEndStopsAtTheLimit) {
  // 4 MiB of zeros shrink to a small database, while the limit is 1 MiB. The reader has to stop
  // while inflating and keep exactly the 1048576 bytes allowed, not drop the text or run past the
  // limit.
  Bytes zeros(4 << 20, 0);
  std::vector<std::uint8_t> db;
  ASSERT_EQ(writeZtxt(zeros, {}, db), ZtxtWriteStatus::ok);
  PalmReadOptions o;
  o.maxOutput = 1 << 20;
  PalmBook book;
  EXPECT_EQ(readZtxt(db, o, book), PalmStatus::tooLarge);
  EXPECT_EQ(book.text.size(), 1u << 20);
  EXPECT_NE(book.messages.find("text too large"), std::string::npos);
}

// ---- eReader -------------------------------------------------------------

Bytes ereaderHeader(std::uint16_t compression, std::size_t textRecords) {
  Bytes r0(132, 0);
  put16(r0, 0, compression);
  put16(r0, 6, 25152);
  // The field at offset 12 is the number of the first record after the text. Record 0 is the
  // header, so two text records give 3.
  put16(r0, 12, static_cast<std::uint16_t>(textRecords + 1));
  put16(r0, 34, 2560);
  return r0;
}

Bytes ereaderBook(std::uint16_t compression, const std::vector<std::string>& pieces) {
  // Each piece is compressed by itself into its own record, so a case can choose where a record
  // ends by how it splits its strings. Compression 10 stores zlib streams; other values store
  // PalmDOC blocks.
  std::vector<Bytes> records{ereaderHeader(compression, pieces.size())};
  for (auto& p : pieces)
    records.push_back(compression == 10 ? zlibOf(bytesOf(p)) : palmDocOf(bytesOf(p)));
  return palmDatabase("PNRd", "PPrs", records);
}

struct PmlCase {
  const char* label;
  std::vector<std::string> records;
  const char* text;  // under --utf8
  // Offsets count bytes of the text as put out, not of the PML, in the order of the text.
  std::vector<std::pair<std::uint64_t, std::string>> bookmarks;
};

TEST(Ereader, PmlBecomesText) {
  // For the chapter titles, "Intro" and its line end take 6 bytes, so the first mark is at 6;
  // "Chapter One" with its line end adds 12 and "Text" with its own 5, which puts "Part A" at 23.
  // The two cases cut by a record's end show that a tag or code must be carried over to the next
  // record: "\a1" and "47" together are code 147, the opening quote of Windows-1252.
  const PmlCase cases[] = {
      {"emphasis and fonts dropped",
       {"Hello \\iworld\\i, \\Bbold\\B \\l\\sx\\s\\l."},
       "Hello world, bold x.",
       {}},
      {"chapter titles are bookmarks",
       {"Intro\n\\xChapter One\\x\nText\n\\X1Part A\\X1\nmore"},
       "Intro\nChapter One\nText\nPart A\nmore",
       {{6, "Chapter One"}, {23, "Part A"}}},
      {"a named chapter mark", {"\\C0=\"Preface\"Words"}, "Words", {{0, "Preface"}}},
      {"page break", {"one\\ptwo"}, "one\ntwo", {}},
      {"character codes",
       {"\\a233t\\a147q\\a148 \\U2190"},
       "\xC3\xA9t\xE2\x80\x9Cq\xE2\x80\x9D \xE2\x86\x90",
       {}},
      {"a backslash", {"C:\\\\dos"}, "C:\\dos", {}},
      {"invisible text left out", {"\\vTITLE=\"x\"\\vvisible"}, "visible", {}},
      {"links, anchors, notes keep their text",
       {"see \\q=\"#a\"this\\q\\Q=\"a\" and\\Fn=\"f1\"[1]\\Fn \\Sd=\"s\"box\\Sd"},
       "see this and[1] box",
       {}},
      {"soft hyphens, images, rules",
       {"anti\\-dis\\m=\"x.png\"\\w=\"50%\"end"},
       "antidis\nend",
       {}},
      {"CR LF line ends", {"a\r\nb\rc"}, "a\nb\nc", {}},
      {"footnotes after the text left out",
       {"Text\n<footnote id=\"1\">\nnote\n</footnote>\n"},
       "Text\n",
       {}},
      {"a code cut by a record's end", {"x\\a1", "47y"}, "x\xE2\x80\x9Cy", {}},
      {"a tag cut by a record's end", {"a\\", "ib\\i"}, "ab", {}},
  };
  // Every case runs under both compressions, since the PML rules must not depend on how the
  // records were packed.
  for (std::uint16_t compression : {2, 10}) {
    for (const PmlCase& c : cases) {
      PalmBook book = readBook(ereaderBook(compression, c.records), true);
      EXPECT_EQ(book.status, PalmStatus::ok) << c.label << book.messages;
      EXPECT_EQ(str(book.text), c.text) << c.label << " (compression " << compression << ")";
      // Offset and name are copied into pairs, so one comparison checks number, order, places and
      // names of the bookmarks at once.
      std::vector<std::pair<std::uint64_t, std::string>> marks;
      for (auto& m : book.bookmarks) marks.emplace_back(m.offset, m.name);
      EXPECT_EQ(marks, c.bookmarks) << c.label;
    }
  }
}

TEST(Ereader, TheSetsBytesWithoutUtf8) {
  // Without UTF-8 the output stays in the book's single-byte set: a raw E9 and the code 233 both
  // come out as E9, and U+2190, which has no byte there, becomes a question mark.
  PalmBook book = readBook(ereaderBook(2, {"caf\xE9 \\a233\\U2190"}));
  EXPECT_EQ(str(book.text), "caf\xE9 \xE9?");
}

TEST(Ereader, TheOlderHeaderXorsItsRecords) {
  Bytes r0(202, 0);
  put16(r0, 0, 4);
  put16(r0, 8, 2);
  Bytes rec = palmDocOf(bytesOf("Old \\iform\\i"));
  // The XOR lies over the compressed bytes, so the reader has to undo it before it decompresses.
  for (auto& b : rec) b ^= 0xA5;
  PalmBook book = readBook(palmDatabase("PNRd", "PPrs", {r0, rec}));
  EXPECT_EQ(book.status, PalmStatus::ok) << book.messages;
  EXPECT_EQ(str(book.text), "Old form");
  EXPECT_EQ(book.info.format, "eReader (older 202-byte header)");
}

TEST(Ereader, EncryptedBooksAreNamed) {
  // Only the compression field is changed; the text record still holds readable PalmDOC data. The
  // refusal must thus come from the header alone, with no text handed out.
  for (std::uint16_t c : {260, 272}) {
    auto records = recordsOf(ereaderBook(2, {"secret"}));
    put16(records[0], 0, c);
    PalmBook book = readBook(palmDatabase("PNRd", "PPrs", records));
    EXPECT_EQ(book.status, PalmStatus::encrypted);
    EXPECT_EQ(book.messages, std::string(kEncryptedBookMessage) + "\n");
    EXPECT_TRUE(book.text.empty());
  }
}

TEST(Ereader, DamageAndOpenTagsAreReported) {
  Bytes db = ereaderBook(10, {"first record ", "second"});
  auto records = recordsOf(db);
  records[2].resize(4);  // zlib cut short
  PalmBook book = readBook(palmDatabase("PNRd", "PPrs", records));
  EXPECT_EQ(book.status, PalmStatus::damaged);
  // Only the 13 bytes of the whole first record are compared. How much of the cut second stream is
  // saved is left open.
  EXPECT_EQ(str(book.text).substr(0, 13), "first record ");
  // A closed pair of \v hides its text, but a \v that is never closed would hide the rest of the
  // book. The text after it is therefore kept, with a message.
  book = readBook(ereaderBook(2, {"text \\vnever closed"}));
  EXPECT_EQ(str(book.text), "text never closed");
  EXPECT_NE(book.messages.find("left open"), std::string::npos);
  // A header counting far more text records than the file has.
  records = recordsOf(ereaderBook(2, {"only"}));
  put16(records[0], 12, 60000);
  book = readBook(palmDatabase("PNRd", "PPrs", records));
  EXPECT_EQ(book.status, PalmStatus::truncated);
  EXPECT_EQ(str(book.text), "only");
}

// ---- Mobipocket ----------------------------------------------------------

struct MobiPlan {
  // The defaults describe the simplest book: stored text, Windows-1252, no trailing entries, no
  // encryption. A test sets only what it is about.
  std::uint16_t compression = 1;
  std::uint32_t encoding = 1252;
  std::uint16_t extraFlags = 0;
  std::uint16_t encryption = 0;
  std::vector<Bytes> text;   // text records as stored (compressed, trailing entries)
  std::vector<Bytes> after;  // records after the text (HUFF, CDIC...)
  // The record's number in the whole database, counted from record 0. The default stands for a
  // book without such tables.
  std::uint32_t huffRecord = 0xFFFFFFFF;
  std::uint32_t huffCount = 0;
  // No test sets this, so each of these books declares a length of zero and still expects its
  // whole text. The reader cannot take the field as a limit.
  std::uint32_t textLength = 0;
};

Bytes mobiRecord0(const MobiPlan& p) {
  // The 16 bytes of the PalmDOC header, then a MOBI header of 232. The offsets below count from
  // the start of the record, so the last field, at 242, still lies inside the 248 bytes.
  Bytes r0(16 + 232, 0);
  put16(r0, 0, p.compression);
  put32(r0, 4, p.textLength);
  put16(r0, 8, static_cast<std::uint16_t>(p.text.size()));
  put16(r0, 10, 4096);
  put16(r0, 12, p.encryption);
  std::memcpy(r0.data() + 16, "MOBI", 4);
  put32(r0, 20, 232);
  put32(r0, 24, 2);
  put32(r0, 28, p.encoding);
  put32(r0, 104, 6);
  put32(r0, 108, 0xFFFFFFFF);
  put32(r0, 112, p.huffRecord);
  put32(r0, 116, p.huffCount);
  put16(r0, 242, p.extraFlags);
  return r0;
}

Bytes mobiBook(const MobiPlan& p) {
  // The order fixes the record numbers: text records run from 1 to text.size(), and the first
  // record of p.after is number text.size() + 1.
  std::vector<Bytes> records{mobiRecord0(p)};
  records.insert(records.end(), p.text.begin(), p.text.end());
  records.insert(records.end(), p.after.begin(), p.after.end());
  return palmDatabase("BOOK", "MOBI", records);
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(Mobipocket, HtmlBecomesTextInEachCompression) {
  std::string html =
      "<html><head><title>T</title><style>p{}</style></head><body>"
      "<h1>Title</h1><p>First   paragraph,\nfolded.</p><p>Caf&eacute; &amp; tea&#8212;<br/>next "
      "line</p>"
      "<ul><li>one</li><li>two</li></ul><mbp:pagebreak/><p>The&nbsp;end</p></body></html>";
  const char* expected =
      "Title\n\nFirst paragraph, folded.\n\nCaf\xC3\xA9 & tea\xE2\x80\x94\nnext line\n\n"
      "\xE2\x80\xA2 one\n\xE2\x80\xA2 two\n\nThe end\n";
  for (std::uint16_t c : {1, 2}) {
    MobiPlan p;
    p.compression = c;
    // The cuts pay no heed to the markup. The one at 200 falls inside the page break tag, after
    // "<mbp:pagebre", so the HTML can only be parsed rightly across the joined records.
    for (std::size_t at = 0; at < html.size(); at += 100) {
      Bytes piece = bytesOf(html.substr(at, 100));
      p.text.push_back(c == 2 ? palmDocOf(piece) : piece);
    }
    PalmBook book = readBook(mobiBook(p), true);
    EXPECT_EQ(book.status, PalmStatus::ok) << book.messages;
    EXPECT_EQ(str(book.text), expected) << "compression " << c;
    ASSERT_EQ(book.bookmarks.size(), 1u);  // no contents page: the h1
    EXPECT_EQ(book.bookmarks[0].name, "Title");
  }
}

TEST(Mobipocket, TheContentsPageLinksAreBookmarks) {
  // filepos values are byte offsets in the decoded HTML: found by search.
  std::string body =
      "<p>Contents</p><a filepos=@1>Chapter 1</a><br/><a filepos=@2>Chapter 2</a>"
      "<mbp:pagebreak/><p>CH1</p><p>Once.</p><mbp:pagebreak/><p>CH2</p><p>Twice.</p>";
  std::string head =
      "<html><head><guide><reference type=\"toc\" title=\"Contents\" filepos=@0 "
      "/></guide></head><body>";
  std::string html = head + body + "</body></html>";
  // Puts a position in place of a two-character marker as exactly ten digits, padded with zeros.
  // The buffer has room for the ending zero, which is not copied into the HTML.
  auto fill = [&](const std::string& marker, std::size_t at) {
    char digits[11];
    std::snprintf(digits, sizeof digits, "%010zu", at);
    html.replace(html.find(marker), marker.size(), digits);
  };
  // Every marker becomes ten digits, so positions are known after the first pass.
  std::string probe = html;
  // Each replacement makes the HTML 8 bytes longer. All three markers stand before CH1, so a
  // position searched in the unfilled HTML would be 24 bytes too low; the probe already has the
  // final lengths.
  for (const char* m : {"@0", "@1", "@2"}) probe.replace(probe.find(m), 2, "0000000000");
  fill("@0", probe.find("<p>Contents"));
  fill("@1", probe.find("<p>CH1"));
  fill("@2", probe.find("<p>CH2"));
  MobiPlan p;
  p.text = {bytesOf(html)};
  PalmBook book = readBook(mobiBook(p));
  std::string text = str(book.text);
  ASSERT_EQ(book.bookmarks.size(), 2u) << text;
  EXPECT_EQ(book.bookmarks[0].name, "Chapter 1");
  // The links hold positions in the HTML, but a bookmark's offset counts in the text without tags.
  // Looking up the text at the offset proves that the reader converted one into the other.
  EXPECT_EQ(text.substr(book.bookmarks[0].offset, 3), "CH1");
  EXPECT_EQ(text.substr(book.bookmarks[1].offset, 3), "CH2");
}

TEST(Mobipocket, TrailingEntriesAreRemovedBeforeDecoding) {
  // UTF-8, a character split between two records: its last byte is kept
  // after record 1's text (count 1 in the low bits of the byte after it),
  // then an entry of 3 bytes ending in its own size (0x83), backwards.
  MobiPlan p;
  p.encoding = 65001;
  // Bit 0 announces the overlap count and bit 1 one sized entry. They are taken off from the
  // record's end: first 3 bytes for 0x83, then the count byte 01 and the one byte it covers. Left
  // in place, that A9 would appear twice, as record 2 begins with it.
  p.extraFlags = 0x0003;
  Bytes r1 =
      concat({palmDocOf(bytesOf("<p>caf\xC3")), bytesOf("\xA9\x01"), bytesOf("\x10\x20\x83")});
  // With a count of zero only the count byte itself goes. The entry 0x81 is one byte long, its own
  // size byte.
  Bytes r2 = concat({palmDocOf(bytesOf("\xA9 au lait</p>")), Bytes{0}, bytesOf("\x81")});
  p.compression = 2;
  p.text = {r1, r2};
  PalmBook book = readBook(mobiBook(p));
  EXPECT_EQ(book.status, PalmStatus::ok) << book.messages;
  EXPECT_EQ(str(book.text), "caf\xC3\xA9 au lait\n");
  // Every flag set: fifteen entries of one byte (0x81) after the overlap count.
  MobiPlan all;
  all.extraFlags = 0xFFFF;
  Bytes trail(15, 0x81);
  all.text = {concat({bytesOf("<p>all flags</p>"), Bytes{0}, trail})};
  book = readBook(mobiBook(all));
  EXPECT_EQ(str(book.text), "all flags\n");
  // Sizes that run past the record: a warning, the record left out.
  MobiPlan bad;
  bad.extraFlags = 0x0002;
  // The first record ends in a one-byte entry and is read. In the second, 0xFF gives a size of 127
  // in a record of 11 bytes, so its end of text cannot be known.
  bad.text = {bytesOf("<p>ok</p>\x81"), bytesOf("<p>bad</p>\xFF")};
  book = readBook(mobiBook(bad));
  EXPECT_EQ(book.status, PalmStatus::damaged);
  EXPECT_EQ(str(book.text), "ok\n");
  EXPECT_NE(book.messages.find("trailing entries do not fit"), std::string::npos);
}

// A HUFF table where every code is 8 bits and final, byte b standing for
// phrase 255 - b, and one CDIC record of 256 phrases.
Bytes huffRecord() {
  Bytes h(24 + 1024 + 256, 0);
  std::memcpy(h.data(), "HUFF", 4);
  put32(h, 4, 24);
  put32(h, 8, 24);
  put32(h, 12, 24 + 1024);
  // Each entry is 0xFF88: length 8 in the low bits, 0x80 for a final code, and 255 above them as
  // the base from which the code is subtracted. No code is longer than 8 bits, so the second table
  // can stay zero.
  for (std::size_t i = 0; i < 256; ++i) put32(h, 24 + 4 * i, (255u << 8) | 0x80 | 8);
  return h;
}

Bytes cdicRecord(const std::vector<std::pair<std::string, bool>>& phrases) {
  Bytes table, data;
  for (auto& [text, plain] : phrases) {
    // Phrase offsets count from the start of the offset table, not of the record. With 256 phrases
    // the table takes 512 bytes, so phrase 0 is at 512; "<p>" with its two length bytes takes 5,
    // so phrase 1 is at 517.
    std::size_t at = 2 * phrases.size() + data.size();
    table.push_back(static_cast<std::uint8_t>(at >> 8));
    table.push_back(static_cast<std::uint8_t>(at));
    // The top bit of the length marks a phrase as plain text. Without it the phrase's bytes are
    // codes to be decoded again, so a phrase must be shorter than 0x8000 bytes.
    std::uint16_t v = static_cast<std::uint16_t>(text.size() | (plain ? 0x8000 : 0));
    data.push_back(static_cast<std::uint8_t>(v >> 8));
    data.push_back(static_cast<std::uint8_t>(v));
    data.insert(data.end(), text.begin(), text.end());
  }
  Bytes c(16, 0);
  std::memcpy(c.data(), "CDIC", 4);
  put32(c, 4, 16);
  put32(c, 8, static_cast<std::uint32_t>(phrases.size()));
  put32(c, 12, 8);
  return concat({c, table, data});
}

TEST(Mobipocket, HuffmanCdicIsDecoded) {
  // Unused phrases are a question mark, so a wrongly decoded code shows up in the text.
  std::vector<std::pair<std::string, bool>> phrases(256, {"?", true});
  phrases[0] = {"<p>", true};
  phrases[1] = {"Huffman ", true};
  phrases[2] = {"text", true};
  phrases[3] = {"</p>", true};
  phrases[4] = {std::string("\xFE\xFD"), false};  // coded: phrases 1 and 2
  phrases[5] = {std::string("\xFA"), false};      // coded: itself
  MobiPlan p;
  p.compression = 17480;
  // Byte b is phrase 255 - b. Record 1 gives phrases 0, 4 and 3, and phrase 4 expands to 1 and 2,
  // which makes "<p>Huffman text</p>". Record 2 ends in phrase 5, which would expand into itself
  // without end; the reader must break off, report the record and keep what came before.
  p.text = {bytesOf("\xFF\xFB\xFC"), bytesOf("\xFF\xFE\xFA")};
  // The two text records are numbers 1 and 2, so HUFF is record 3. The count of 2 takes in the
  // CDIC record after it.
  p.huffRecord = 3;
  p.huffCount = 2;
  p.after = {huffRecord(), cdicRecord(phrases)};
  PalmBook book = readBook(mobiBook(p));
  EXPECT_EQ(book.status, PalmStatus::damaged) << book.messages;
  EXPECT_EQ(str(book.text), "Huffman text\n\nHuffman") << book.messages;
  EXPECT_NE(book.messages.find("text record 2 is damaged"), std::string::npos);
  // Tables that point outside their record.
  Bytes h = huffRecord();
  // The record is 24 + 1024 + 256 = 1304 bytes long, so 5000 is past its end. Without tables no
  // record can be decoded, hence unreadable and not damaged.
  put32(h, 12, 5000);
  p.after = {h, cdicRecord(phrases)};
  book = readBook(mobiBook(p));
  EXPECT_EQ(book.status, PalmStatus::unreadable);
  EXPECT_NE(book.messages.find("point outside"), std::string::npos);
}

TEST(Mobipocket, EncryptedAndKf8Parts) {
  MobiPlan p;
  p.encryption = 2;
  p.text = {bytesOf("<p>secret</p>")};
  PalmBook book = readBook(mobiBook(p));
  EXPECT_EQ(book.status, PalmStatus::encrypted);
  EXPECT_EQ(book.messages, std::string(kEncryptedBookMessage) + "\n");
  // A first part without text, whose EXTH entry 121 names the KF8 part's record 0.
  MobiPlan empty;
  Bytes r0 = mobiRecord0(empty);
  // This flag says that an EXTH block follows the MOBI header, which is why the block is appended
  // right at byte 248.
  put32(r0, 128, 0x40);
  r0 = concat(
      {r0, bytesOf("EXTH"), Bytes{0, 0, 0, 24, 0, 0, 0, 1, 0, 0, 0, 121, 0, 0, 0, 12, 0, 0, 0, 2}});
  MobiPlan kf8;
  kf8.text = {bytesOf("<p>from the KF8 part</p>")};
  // Record 2 is the KF8 part's own record 0, the number in the EXTH entry. Its text records count
  // from there, so its first one is record 3 of the database.
  Bytes db = palmDatabase("BOOK", "MOBI", {r0, bytesOf("BOUNDARY"), mobiRecord0(kf8), kf8.text[0]});
  book = readBook(db);
  EXPECT_EQ(book.status, PalmStatus::ok) << book.messages;
  EXPECT_EQ(str(book.text), "from the KF8 part\n");
}

// Type and creator are those of a plain PalmDOC e-text. The MOBI header in record 0 must decide,
// or the tags would be shown as text.
TEST(Mobipocket, AnETextWithAMobiHeaderIsOne) {
  MobiPlan p;
  p.text = {bytesOf("<p>e-text</p>")};
  std::vector<Bytes> records{mobiRecord0(p), p.text[0]};
  PalmBook book = readBook(palmDatabase("TEXt", "REAd", records));
  EXPECT_EQ(book.status, PalmStatus::ok) << book.messages;
  EXPECT_EQ(str(book.text), "e-text\n");
}

// ---- Through the program and the C interface -------------------------------

TEST(PalmBooks, ZtxtWrittenByTheProgramAndReadBack) {
  test::TempDir dir;
  const std::string text =
      "First line\r\nSecond line\r\n\r\nA paragraph " + std::string(20000, 'x') + "\r\n";
  test::writeFile(dir.path("in.txt"), bytesOf(text));
  test::RunResult r = test::runQuillon({"--ztxt", "in.txt", "book.pdb", "My Book"}, dir.root());
  EXPECT_EQ(r.status, 0) << r.output;
  Bytes db = test::readFile(dir.path("book.pdb"));
  ASSERT_GE(db.size(), 78u);
  EXPECT_EQ(std::string(db.begin() + 60, db.begin() + 68), "zTXTGPlm");
  EXPECT_EQ(std::string(db.begin(), db.begin() + 7), "My Book");
  r = test::runQuillon({"-d", "book.pdb", "out.txt"}, dir.root());
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(str(test::readFile(dir.path("out.txt"))), text);
  r = test::runQuillon({"--info", "book.pdb"}, dir.root());
  EXPECT_NE(r.output.find("  compression     zlib, random access\n"), std::string::npos)
      << r.output;
  // The text the records hold is the e-text's: CR LF stored as LF.
  PalmBook book = readBook(db);
  // The four CR LF pairs of the input lose one byte each. The output of -d equals the input above
  // because the CRs are put back on reading.
  EXPECT_EQ(book.text.size(), text.size() - 4);
}

TEST(PalmBooks, BookmarksGoToTheListAtTheirPlaceInTheText) {
  test::TempDir dir;
  // An eReader book whose chapter marks are its bookmarks, read with CR LF.
  test::writeFile(dir.path("e.pdb"),
                  ereaderBook(2, {"Intro\n\\xChapter One\\x\nText\n\\xChapter Two\\x\nEnd\n"}));
  test::RunResult r =
      test::runQuillon({"-d", "--bookmark-list=list.txt", "e.pdb", "e.txt"}, dir.root());
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("2 bookmarks written to list.txt"), std::string::npos) << r.output;
  // The list counts bytes of the file written, with CR LF. "Intro" takes 7 bytes, "Chapter One" 13
  // and "Text" 6, which gives 7 and 26 where the LF text would have 6 and 23.
  EXPECT_EQ(str(test::readFile(dir.path("list.txt"))), "7\tChapter One\n26\tChapter Two\n");
  EXPECT_EQ(str(test::readFile(dir.path("e.txt"))).substr(26, 11), "Chapter Two");
  // --ztxt --bookmarks: the chapters found, in the zTXT's bookmark record.
  std::string text = "Preface\r\n\r\n";
  for (const char* c : {"CHAPTER I", "CHAPTER II"})
    text += std::string(c) + "\r\n\r\n" + std::string(3000, 'w') + "\r\n\r\n";
  test::writeFile(dir.path("in.txt"), bytesOf(text));
  r = test::runQuillon({"--ztxt", "--bookmarks", "in.txt", "z.pdb", "Z"}, dir.root());
  EXPECT_EQ(r.status, 0) << r.output;
  PalmBook book = readBook(test::readFile(dir.path("z.pdb")));
  // The preface is a heading too.
  ASSERT_GE(book.bookmarks.size(), 2u) << book.messages;
  // The last bookmark is compared, since the headings found before the chapters may vary in
  // number.
  EXPECT_EQ(str(book.text).substr(book.bookmarks.back().offset, 10), "CHAPTER II");
  // A list is not read for a zTXT book.
  r = test::runQuillon({"--ztxt", "--bookmark-list=list.txt", "in.txt", "z2.pdb", "Z"}, dir.root());
  EXPECT_EQ(r.status, 1) << r.output;
}

TEST(PalmBooks, TheCInterfaceWritesAndReadsThem) {
  const Bytes text = wordsText(30000);
  quillon_options o;
  quillon_options_init(&o);
  o.format = QUILLON_FORMAT_ZTXT;
  // The text has bare LF line ends and must come back byte for byte, so the round trip is done in
  // binary.
  o.binary = 1;
  unsigned char* db = nullptr;
  std::size_t dbSize = 0;
  ASSERT_EQ(quillon_text_to_database(text.data(), text.size(), &o, &db, &dbSize, nullptr),
            QUILLON_OK);
  EXPECT_EQ(std::string(db + 60, db + 68), "zTXTGPlm");
  unsigned char* back = nullptr;
  std::size_t backSize = 0;
  ASSERT_EQ(quillon_database_to_text(db, dbSize, &o, &back, &backSize, nullptr), QUILLON_OK);
  EXPECT_EQ(Bytes(back, back + backSize), text);
  quillon_free(back);
  // The streaming decoder, a byte at a time.
  int result = 0;
  quillon_decoder* d = quillon_decoder_create(&o, &result);
  ASSERT_NE(d, nullptr);
  Bytes streamed;
  // The decoder's output callback: context is the pointer given to push and finish, and the bytes
  // are copied at once. It returns 0 to go on.
  auto collect = [](void* context, const void* bytes, std::size_t n) {
    auto* out = static_cast<Bytes*>(context);
    out->insert(out->end(), static_cast<const std::uint8_t*>(bytes),
                static_cast<const std::uint8_t*>(bytes) + n);
    return 0;
  };
  // One byte per call splits every header field, entry and record at every place. The output is
  // collected from finish too, as text may first come out there.
  for (std::size_t i = 0; i < dbSize; ++i)
    ASSERT_EQ(quillon_decoder_push(d, db + i, 1, collect, &streamed), QUILLON_OK);
  EXPECT_EQ(quillon_decoder_finish(d, collect, &streamed, nullptr), QUILLON_OK);
  quillon_decoder_free(d);
  EXPECT_EQ(streamed, text);
  quillon_free(db);
  // An encrypted eReader book through the library: refused, its message kept.
  auto records = recordsOf(ereaderBook(2, {"secret"}));
  put16(records[0], 0, 260);
  Bytes drm = palmDatabase("PNRd", "PPrs", records);
  quillon_report report;
  quillon_report_init(&report);
  // back is not freed after this call, because a refused book is expected to yield no text. The
  // messages belong to the caller and are freed below.
  EXPECT_EQ(quillon_database_to_text(drm.data(), drm.size(), nullptr, &back, &backSize, &report),
            QUILLON_E_ENCRYPTED);
  ASSERT_NE(report.messages, nullptr);
  EXPECT_EQ(std::string(report.messages), std::string(kEncryptedBookMessage) + "\n");
  quillon_free(report.messages);
  // No such format is expected to exist, so the call must fail on its arguments.
  o.format = 7;
  EXPECT_EQ(quillon_text_to_database(text.data(), text.size(), &o, &db, &dbSize, nullptr),
            QUILLON_E_ARGUMENT);
}

}  // namespace
}  // namespace quillon
