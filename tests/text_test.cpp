// The whole-text transforms: the handheld's character sets, UTF-8 to a set
// and back, re-flowed paragraphs.
#include <gtest/gtest.h>
#if __has_include(<iconv.h>)
#include <iconv.h>
#endif
#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>

#include "support/test_support.h"
#include "text/byte_scan.h"
#include "text/charset.h"
#include "text/charset_choice.h"
#include "text/text_transform.h"
#include "text/unicode.h"

namespace quillon::test {
namespace {

// A failed lookup records a failure but does not stop the test. The fallback to Palm OS Latin
// keeps the returned reference bound to a real set, so a misspelt name shows up as a failed
// expectation instead of a dereferenced null pointer. Checks that follow such a failure then run
// against the wrong set, so read the first message.
const Charset& named(const char* name) {
  const Charset* set = nullptr;
  EXPECT_EQ(findCharset(name, set), CharsetLookup::found) << name;
  return set != nullptr ? *set : palmLatin();
}

// Everything a caller can observe of one run, taken after the transform has finished, so that two
// runs over the same text can be compared field by field. The line in firstLine counts from 1, and
// 0 means that nothing was unmapped.
struct Result {
  Bytes out;
  Utf8Fault fault;
  std::uint64_t unmapped = 0;
  std::uint64_t firstLine = 0;
};

// in fed in pieces: cuts[] are the offsets where a new piece starts.
Result runPieces(const TextOptions& options, const Bytes& in,
                 const std::vector<std::size_t>& cuts) {
  // The cuts must ascend and stay within the input, because the lengths are unsigned differences
  // and a cut before the last one would wrap to a huge length. With five bytes and cuts {2, 3} the
  // pieces are 2, 1 and 2 bytes long. An empty list feeds the text as one piece.
  TextTransform t(options);
  Result r;
  std::size_t at = 0;
  for (std::size_t cut : cuts) {
    t.feed(in.data() + at, cut - at, r.out);
    at = cut;
  }
  // The tail is fed outside the loop because cuts name only the starts of pieces, so what follows
  // the last cut has no entry of its own.
  t.feed(in.data() + at, in.size() - at, r.out);
  // The fault and the counts are read only after finish: a text that ends in E2 82 may still
  // become a valid character with the next byte, so only the end of input turns it into a fault.
  t.finish(r.out);
  r.fault = t.fault();
  r.unmapped = t.unmappedCount();
  r.firstLine = t.firstUnmappedLine();
  return r;
}

// The output and the two counts must match as well as the place and kind of the fault, so a
// transform that writes the right bytes but miscounts them when cut differently still fails.
bool sameResult(const Result& a, const Result& b) {
  return a.out == b.out && a.fault.found == b.fault.found && a.fault.line == b.fault.line &&
         a.fault.byte == b.fault.byte && a.fault.bom == b.fault.bom && a.unmapped == b.unmapped &&
         a.firstLine == b.firstLine;
}

// The transform of the whole text in one piece, checked to be the same fed
// byte by byte and cut in two at every place (for a fault: the same fault,
// and output that stops before it).
Result transformed(const TextOptions& options, const Bytes& in, const std::string& label) {
  // The run in one piece is the yardstick for the others. It proves only that cutting changes
  // nothing; whether the result is right is left to the caller, who compares the returned value
  // with literal expectations.
  Result whole = runPieces(options, in, {});
  std::vector<std::size_t> every;
  // For n bytes these are the offsets 1 to n - 1, so each piece is one byte long. A text of one
  // byte or none has no such offset, and the run is then simply repeated whole.
  for (std::size_t i = 1; i < in.size(); ++i) every.push_back(i);
  std::vector<std::vector<std::size_t>> ways = {every};
  // One more run for each place where the text can be cut in two, which costs time quadratic in
  // the length. Hence the limit: 399 bytes give 398 extra runs, while from 400 bytes on only the
  // byte-by-byte run is made.
  for (std::size_t i = 1; i < in.size() && in.size() < 400; ++i) ways.push_back({i});
  for (const auto& cuts : ways) {
    Result r = runPieces(options, in, cuts);
    // How much was written before the fault may depend on the pieces, so the outputs of faulty
    // texts are not compared here; only the kind and place of the fault must agree.
    if (whole.fault.found) {
      EXPECT_TRUE(r.fault.found && r.fault.line == whole.fault.line &&
                  r.fault.byte == whole.fault.byte && r.fault.bom == whole.fault.bom)
          << label << ": pieces of " << cuts.size() + 1;
      continue;
    }
    EXPECT_TRUE(sameResult(r, whole)) << label << ": pieces of " << cuts.size() + 1 << " give "
                                      << hexOf(r.out) << " for " << hexOf(whole.out);
  }
  return whole;
}

// The options are filled by position: whether the input is UTF-8, the set to write, and whether
// paragraphs are re-flowed. Other tests pass a null set, and Palm OS Latin bytes come out.
TextOptions utf8In(const char* charset = "palm-latin") {
  return TextOptions{true, &named(charset), false};
}

// ---------------------------------------------------------------------------
// The block scans

TEST(ByteScan, PortableMasksAreTheProcessors) {
  // Checks both scanners against masks built one byte at a time, so neither is merely compared
  // with the other. Bit i stands for byte i: line feeds at offsets 0 and 3 give lf = 1 + 8 = 9.
  // The seed is fixed, so a failing round comes back on the next run.
  std::mt19937 random(3);
  const std::uint8_t interesting[] = {0x00, 0x09, 0x0A, 0x0D, 0x20, 0x7F, 0x80, 0xC3, 0xFF};
  for (int round = 0; round < 20000; ++round) {
    std::uint8_t block[kScanBlock];
    std::uint32_t high = 0;
    std::uint32_t lf = 0;
    std::uint32_t cr = 0;
    for (std::size_t i = 0; i < kScanBlock; ++i) {
      // About half the bytes come from the short list, because purely random bytes would hit a
      // line end only about once in 128. The list also has 0x7F and 0x80, the two sides of the
      // limit that high() tests.
      block[i] = random() % 2 ? interesting[random() % std::size(interesting)]
                              : static_cast<std::uint8_t>(random());
      high |= static_cast<std::uint32_t>(block[i] >= 0x80) << i;
      lf |= static_cast<std::uint32_t>(block[i] == '\n') << i;
      cr |= static_cast<std::uint32_t>(block[i] == '\r') << i;
    }
    PortableBlock portable(block);
    ScanBlock scan(block);
    ASSERT_EQ(portable.high(), high);
    ASSERT_EQ(portable.equal('\n'), lf);
    ASSERT_EQ(portable.equal('\r'), cr);
    ASSERT_EQ(scan.high(), high);
    ASSERT_EQ(scan.equal('\n'), lf);
    ASSERT_EQ(scan.equal('\r'), cr);
  }
}

// ---------------------------------------------------------------------------
// The sets

#if __has_include(<iconv.h>)
// The code point iconv reads byte b as in the set, 0 when none.
std::optional<char32_t> iconvRead(iconv_t cd, std::uint8_t b) {
  // A call with null buffers puts the converter back into its initial state. The descriptor is
  // reused for one byte after another, and without this a failed or unfinished conversion could
  // colour the next one.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char in[1] = {static_cast<char>(b)};
  unsigned char out[16];
  char* ip = in;
  auto op = reinterpret_cast<char*>(out);
  std::size_t il = 1;
  std::size_t ol = sizeof out;
  // A byte the set leaves undefined makes iconv fail, which becomes 0. Byte 0x00 also reads as 0,
  // but the caller compares the ASCII half directly with the byte value, so the two meanings do
  // not clash there.
  if (iconv(cd, &ip, &il, &op, &ol) == static_cast<std::size_t>(-1)) return 0;
  // Flushes a character the converter may still hold back, as one for a set with combining marks
  // can do with a letter while it waits for a mark. Without it such a letter would look like no
  // output at all.
  iconv(cd, nullptr, nullptr, &op, &ol);
  std::size_t got = sizeof out - ol;
  if (got != 4) return std::nullopt;  // more than one character
  // The output is big-endian, so 00 00 20 AC becomes 0x20AC. The first byte of a code point is 0,
  // as none exceeds 0x10FFFF, which keeps the shift by 24 within a signed int.
  return static_cast<char32_t>(out[0] << 24 | out[1] << 16 | out[2] << 8 | out[3]);
}

// The byte iconv writes code point c as in the set, -1 when none.
int iconvWrite(iconv_t cd, char32_t c) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  // Spelled out byte by byte, high byte first, to match the UTF-32BE the writer was opened with
  // whatever the byte order of the machine.
  unsigned char in[4] = {static_cast<unsigned char>(c >> 24), static_cast<unsigned char>(c >> 16),
                         static_cast<unsigned char>(c >> 8), static_cast<unsigned char>(c)};
  char out[8];
  auto ip = reinterpret_cast<char*>(in);
  char* op = out;
  std::size_t il = 4;
  std::size_t ol = sizeof out;
  if (iconv(cd, &ip, &il, &op, &ol) == static_cast<std::size_t>(-1)) return -1;
  iconv(cd, nullptr, nullptr, &op, &ol);
  // Exactly one byte must come out. A code point that the converter spells as a letter followed by
  // a separate mark takes two bytes and counts as having no byte of its own.
  return sizeof out - ol == 1 ? static_cast<unsigned char>(out[0]) : -1;
}

// Palm OS Latin's own positions over Windows-1252.
char32_t palmOverride(std::uint8_t b, char32_t windows1252) {
  // Takes what iconv read as Windows-1252 and replaces the positions that are pinned for the
  // handheld; 0 means no character. Two letters are lost this way: Windows-1252 has Ž at 0x8E,
  // where the club goes, and ž at 0x9E, which stays empty. A byte not listed keeps the reading
  // passed in, so 0xE9 remains é.
  switch (b) {
    case 0x81:
    case 0x9D:
    case 0x9E:
      return 0;
    case 0x8D:
      return 0x2666;
    case 0x8E:
      return 0x2663;
    case 0x8F:
      return 0x2665;
    case 0x90:
      return 0x2660;
    case 0x9B:
      return 0x203A;
    default:
      return windows1252;
  }
}

TEST(Charsets, EveryTableIsWhatIconvReadsAndWrites) {
  std::string skipped;
  for (const Charset& set : allCharsets()) {
    SCOPED_TRACE(set.name);
    iconv_t reader = iconv_open("UTF-32BE", set.iconvName);
    iconv_t writer = iconv_open(set.iconvName, "UTF-32BE");
    // iconv_open reports a missing encoding as the value -1, not as null. Which encodings exist
    // depends on the system, so a set iconv lacks is named in the output at the end instead of
    // failing the test.
    if (reader == reinterpret_cast<iconv_t>(-1) || writer == reinterpret_cast<iconv_t>(-1)) {
      skipped += std::string(" ") + set.name;
      continue;
    }
    bool palm = std::string(set.name) == "palm-latin";
    for (int b = 0; b < 256; ++b) {
      std::optional<char32_t> read = iconvRead(reader, static_cast<std::uint8_t>(b));
      ASSERT_TRUE(read.has_value()) << "byte " << b;
      // Palm OS Latin has to be corrected by hand, since iconv reads it through the table of
      // another set. For the same reason the writer is not asked about it further down: it would
      // know nothing of the card suits.
      char32_t expected = palm ? palmOverride(static_cast<std::uint8_t>(b), *read) : *read;
      // The lower half has no table to look at, as high[] starts at 0x80. It is enough that each
      // byte reads as itself and that the code point goes back to the same byte.
      if (b < 0x80) {
        EXPECT_EQ(static_cast<std::uint32_t>(expected), static_cast<std::uint32_t>(b))
            << "byte " << b << " is not ASCII";
        EXPECT_EQ(charsetByte(set, static_cast<char32_t>(b)), b);
        continue;
      }
      // The index drops the top bit: byte 0xE9 is entry 0x69. An entry of 0 marks an empty
      // position, and holdsCharacter must say so for exactly the same bytes.
      EXPECT_EQ(set.high[b - 0x80], static_cast<std::uint32_t>(expected)) << "byte " << b;
      EXPECT_EQ(holdsCharacter(set, static_cast<std::uint8_t>(b)), expected != 0);
      if (expected == 0) continue;
      auto code = static_cast<std::uint32_t>(expected);
      // The way back must give this very byte, so a set that held one character at two positions
      // would fail here.
      EXPECT_EQ(charsetByte(set, expected), b) << "code point " << code;
      if (!palm) {
        EXPECT_EQ(iconvWrite(writer, expected), b) << "code point " << code;
      }
    }
    iconv_close(reader);
    iconv_close(writer);
  }
  if (!skipped.empty()) std::printf("not checked, iconv lacks:%s\n", skipped.c_str());
}
#else
TEST(Charsets, EveryTableIsWhatIconvReadsAndWrites) {
  // The tables are compiled in, the same on every system; Linux checks them.
  GTEST_SKIP() << "no iconv on this system (Windows builds have none)";
}
#endif

TEST(Charsets, PalmLatinPositions) {
  // These positions are written out as literals, so the table is checked even where iconv is
  // missing and independently of the overrides used with it. An expected 0 is an empty position.
  const Charset& p = palmLatin();
  EXPECT_STREQ(p.name, "palm-latin");
  struct Position {
    std::uint8_t byte;
    char32_t c;
  };
  const Position positions[] = {
      {0x80, 0x20AC}, {0x8A, 0x0160}, {0x8D, 0x2666}, {0x8E, 0x2663},
      {0x8F, 0x2665}, {0x90, 0x2660}, {0x92, 0x2019}, {0x9A, 0x0161},
      {0x9B, 0x203A}, {0x9F, 0x0178}, {0xA0, 0x00A0}, {0xE9, 0x00E9},
      {0xFF, 0x00FF}, {0x81, 0},      {0x9D, 0},      {0x9E, 0},
  };
  for (const Position& pos : positions) {
    EXPECT_EQ(p.high[pos.byte - 0x80], static_cast<std::uint32_t>(pos.c))
        << "byte " << int{pos.byte};
  }
  // Both letters have a byte in Windows-1252, but here 0x8E holds the club and 0x9E is empty. Were
  // they still found, text would be written as a byte that shows something else or nothing.
  EXPECT_EQ(charsetByte(p, 0x017D), -1);  // Ž
  EXPECT_EQ(charsetByte(p, 0x017E), -1);  // ž
}

// Names match whatever their case, and the cases allow for missing or different separators. Two
// traps are covered: latin9 is ISO 8859-15 and not part 9, and ISO 8859 has no part 12. Encodings
// that take several bytes for a character are told apart from unknown names, so a caller can give
// a different answer for each.
TEST(Charsets, FoundByTheirNames) {
  struct Case {
    const char* name;
    CharsetLookup lookup;
    const char* set;
  };
  const Case cases[] = {
      {"palm-latin", CharsetLookup::found, "palm-latin"},
      {"PALM-LATIN", CharsetLookup::found, "palm-latin"},
      {"windows-1250", CharsetLookup::found, "windows-1250"},
      {"Windows-1258", CharsetLookup::found, "windows-1258"},
      {"cp1251", CharsetLookup::found, "windows-1251"},
      {"CP1252", CharsetLookup::found, "windows-1252"},
      {"koi8-r", CharsetLookup::found, "koi8-r"},
      {"KOI8R", CharsetLookup::found, "koi8-r"},
      {"koi8-u", CharsetLookup::found, "koi8-u"},
      {"iso-8859-1", CharsetLookup::found, "iso-8859-1"},
      {"ISO8859-2", CharsetLookup::found, "iso-8859-2"},
      {"iso_8859-15", CharsetLookup::found, "iso-8859-15"},
      {"iso-8859-16", CharsetLookup::found, "iso-8859-16"},
      {"latin1", CharsetLookup::found, "iso-8859-1"},
      {"Latin-2", CharsetLookup::found, "iso-8859-2"},
      {"latin9", CharsetLookup::found, "iso-8859-15"},
      {"iso-8859-12", CharsetLookup::unknown, nullptr},
      {"iso-8859-17", CharsetLookup::unknown, nullptr},
      {"windows-1249", CharsetLookup::unknown, nullptr},
      {"cp437", CharsetLookup::unknown, nullptr},
      {"klingon", CharsetLookup::unknown, nullptr},
      {"", CharsetLookup::unknown, nullptr},
      {"utf-8", CharsetLookup::multiByte, nullptr},
      {"UTF8", CharsetLookup::multiByte, nullptr},
      {"utf-16le", CharsetLookup::multiByte, nullptr},
      {"shift_jis", CharsetLookup::multiByte, nullptr},
      {"euc-jp", CharsetLookup::multiByte, nullptr},
      {"gbk", CharsetLookup::multiByte, nullptr},
      {"GB18030", CharsetLookup::multiByte, nullptr},
      {"big5", CharsetLookup::multiByte, nullptr},
      {"euc-kr", CharsetLookup::multiByte, nullptr},
      {"iso-2022-jp", CharsetLookup::multiByte, nullptr},
  };
  for (const Case& c : cases) {
    // The pointer starts null, and a lookup that finds nothing must leave it so; a caller that
    // tests the pointer and one that tests the result then agree.
    const Charset* set = nullptr;
    EXPECT_EQ(findCharset(c.name, set), c.lookup) << c.name;
    if (c.set != nullptr) {
      ASSERT_NE(set, nullptr) << c.name;
      EXPECT_STREQ(set->name, c.set) << c.name;
    } else {
      EXPECT_EQ(set, nullptr) << c.name;
    }
  }
}

// ---------------------------------------------------------------------------
// UTF-8 to a set

struct Conversion {
  const char* label;
  const char* charset;
  std::string in;   // UTF-8
  std::string out;  // bytes of the set
  // Counts characters after composition that the set does not hold as they are, even when a near
  // form was written. A character spelled as two letters counts once: æ, œ and ß give six bytes
  // and a count of 3.
  std::uint64_t unmapped;
  // The line, from 1, of the first character counted in unmapped, or 0 when there is none.
  std::uint64_t firstLine;
};

// before, n times s, after.
std::string times(int n, const char* s, const char* before, const char* after) {
  std::string out = before;
  for (int i = 0; i < n; ++i) out.append(s);
  return out.append(after);
}

TEST(Utf8ToCharset, Conversions) {
  // The counts show how a character is handled. In the Czech line Palm OS Latin holds í, š and ý,
  // while ř, ž, ť, č, ů and ň lose their accents, hence 6. Forty acute accents on one a compose to
  // á and leave 39 to drop. U+0081 passes as byte 0x81 because that position is empty, but U+0080
  // becomes '?' since byte 0x80 already means the euro sign.
  const Conversion cases[] = {
      {"ASCII", "palm-latin", "Alice was beginning\r\n", "Alice was beginning\r\n", 0, 0},
      {"empty", "palm-latin", "", "", 0, 0},
      {"byte order mark dropped", "palm-latin",
       "\xEF\xBB\xBF"
       "abc",
       "abc", 0, 0},
      {"only the byte order mark", "palm-latin", "\xEF\xBB\xBF", "", 0, 0},
      {"a mark later is an invisible character", "palm-latin",
       "a\xEF\xBB\xBF"
       "b",
       "ab", 1, 1},
      {"letters and marks of the set", "palm-latin",
       "Do\u00F1a Editor\u2019s \u201Cquote\u201D \u2014 \u20AC5 \u2026",
       "Do\xF1"
       "a Editor\x92s \x93quote\x94 \x97 \x80"
       "5 \x85",
       0, 0},
      {"card suits and the single guillemet", "palm-latin", "\u2666\u2663\u2665\u2660\u203A",
       "\x8D\x8E\x8F\x90\x9B", 0, 0},
      {"decomposed input is composed", "palm-latin", "n\u0303e\u0301A\u030A", "\xF1\xE9\xC5", 0, 0},
      {"marks in either order compose alike", "palm-latin", "a\u0323\u0302|a\u0302\u0323", "a|a", 2,
       1},
      {"singleton decomposition", "palm-latin", "\u212B", "\xC5", 0, 0},
      {"accents stripped", "palm-latin", "\u0159 \u016F \u010C", "r u C", 3, 1},
      {"the letter with the marks the set holds", "palm-latin", "\u01D6", "\xFC", 1, 1},
      {"Czech in Palm OS Latin", "palm-latin",
       "P\u0159\u00EDli\u0161 \u017Elu\u0165ou\u010Dk\u00FD k\u016F\u0148",
       "Pr\xEDli\x9A zlutouck\xFD kun", 6, 1},
      {"Czech in Windows-1250", "windows-1250",
       "P\u0159\u00EDli\u0161 \u017Elu\u0165ou\u010Dk\u00FD k\u016F\u0148",
       "P\xF8\xEDli\x9A \x9Elu\x9Dou\xE8k\xFD k\xF9\xF2", 0, 0},
      {"Polish in Palm OS Latin", "palm-latin",
       "Za\u017C\u00F3\u0142\u0107 g\u0119\u015Bl\u0105 ja\u017A\u0144 \u0141\u00F3d\u017A",
       "Zaz\xF3lc gesla jazn L\xF3"
       "dz",
       10, 1},
      {"letters without a decomposition", "palm-latin", "\u0142\u0141\u0111\u0110\u0127\u0131",
       "lLdDhi", 6, 1},
      {"letters written as two", "iso-8859-5", "\u00E6\u0153\u00DF", "aeoess", 3, 1},
      {"typographic marks in ASCII", "iso-8859-1",
       "\u2018a\u2019 \u201Eb\u201C \u2010 \u2212 \u2013\u2014 \u2026 \u2022 \u2032\u2033 "
       "\u2039\u203A",
       "'a' \"b\" - - -- ... * '\" <>", 14, 1},
      {"spaces and invisible characters", "palm-latin", "a\u2002b\u200Bc\u00ADd\u2060e",
       "a bc\xAD"
       "de",
       3, 1},
      {"compatibility forms", "palm-latin", "\uFB01 \u2153 \u2460 \uFF21", "fi 1/3 1 A", 4, 1},
      {"Greek and Han", "palm-latin", "\u03B1\u03B2\u03B3 \u6F22\u5B57 \u03AC", "??? ?? ?", 6, 1},
      {"Hangul jamo compose to one syllable", "palm-latin", "\u1100\u1161\u11A8", "?", 1, 1},
      {"a lone mark at the start is dropped", "palm-latin",
       "\u0301"
       "a",
       "a", 1, 1},
      {"a mark after a line end", "palm-latin", "a\n\u0301b", "a\nb", 1, 2},
      {"more marks than a cluster holds", "palm-latin", times(40, "\u0301", "a", "b"),
       "\xE1"
       "b",
       39, 1},
      {"Cyrillic letters one after another", "windows-1251",
       "\u0451\u0436\u0438\u043A \u0401\u0416 \u0439", "\xB8\xE6\xE8\xEA \xA8\xC6 \xE9", 0, 0},
      {"Cyrillic with a decomposed letter", "windows-1251", "\u0438\u0306\u0430", "\xE9\xE0", 0, 0},
      {"count and first line", "palm-latin", "abc\nd\r\n\u0159\rx \u017E\n\u017E",
       "abc\nd\r\nr\rx z\nz", 3, 3},
      {"lone CR and CR LF count as one line end", "palm-latin", "\r\r\n\n\u03B1", "\r\r\n\n?", 1,
       4},
      {"control characters pass", "palm-latin", std::string("\x00\x01\x08\t\x1B\x7F", 6),
       std::string("\x00\x01\x08\t\x1B\x7F", 6), 0, 0},
      {"a C1 control of an empty position", "palm-latin", "\u0081\u009D", "\x81\x9D", 0, 0},
      {"a C1 control of a taken position", "palm-latin", "\u0080", "?", 1, 1},
      {"a Latin-1 letter of an empty position", "iso-8859-3", "\u00A5", "?", 1, 1},
      {"Latin-1 letters of empty positions take their nearest forms", "windows-1253",
       "\u00D2 \u00AA \u00FF", "O a y", 3, 1},
      {"Cyrillic in KOI8-R", "koi8-r", "\u041F\u0440\u0438\u0432\u0435\u0442",
       "\xF0\xD2\xC9\xD7\xC5\xD4", 0, 0},
      {"Latin in KOI8-R", "koi8-r", "caf\u00E9 \u201Cx\u201D", "cafe \"x\"", 3, 1},
      {"Vietnamese with tone marks of the set", "windows-1258", "\u1EBF \u00C0", "\xEA\xEC \xC0", 0,
       0},
      {"Greek in ISO 8859-7", "iso-8859-7", "\u03B1\u03AC", "\xE1\xDC", 0, 0},
      // U+240F and U+200B share a slot of the cache of single characters.
      {"two characters of one cache slot, twice", "palm-latin", "\u240F\u200B\n\u240F\u200B\n",
       "?\n?\n", 4, 1},
  };
  for (const Conversion& c : cases) {
    SCOPED_TRACE(c.label);
    Result r = transformed(utf8In(c.charset), bytesOf(c.in), c.label);
    EXPECT_FALSE(r.fault.found);
    // Compared as hex so that a failure shows the control and high bytes, which a terminal would
    // hide or garble.
    EXPECT_EQ(hexOf(r.out), hexOf(bytesOf(c.out)));
    EXPECT_EQ(r.unmapped, c.unmapped);
    EXPECT_EQ(r.firstLine, c.firstLine);
  }
}

// A text with its first bad place. The line and the byte count from 1, and the byte is counted
// within its line, in bytes rather than characters.
struct NotUtf8 {
  const char* label;
  std::string in;
  std::uint64_t line;
  std::uint64_t byte;
  Utf8Fault::Bom bom;
  std::string before;  // the output may hold at most these bytes
};

TEST(Utf8ToCharset, FirstByteThatIsNotUtf8) {
  using Bom = Utf8Fault::Bom;
  const NotUtf8 cases[] = {
      {"Latin-1 letter", "caf\xE9\nau lait", 1, 4, Bom::none, "caf"},
      {"on the second line", "ab\ncd\xE9", 2, 3, Bom::none, "ab\ncd"},
      {"after CR LF", "ab\r\ncd\xE9", 2, 3, Bom::none, "ab\r\ncd"},
      {"after a lone CR", "a\rb\xFF", 2, 2, Bom::none, "a\rb"},
      {"after CR and LF apart", "a\r\n\nb\xFF", 3, 2, Bom::none, "a\r\n\nb"},
      {"the byte order mark counts as bytes", "\xEF\xBB\xBFx\xFF", 1, 5, Bom::none, "x"},
      {"stray continuation byte", "\x80", 1, 1, Bom::none, ""},
      {"overlong two bytes", "a\xC0\x80", 1, 2, Bom::none, "a"},
      {"overlong C1", "\xC1\xBF", 1, 1, Bom::none, ""},
      {"overlong three bytes", "\xE0\x80\x80", 1, 1, Bom::none, ""},
      {"overlong four bytes", "\xF0\x80\x80\x80", 1, 1, Bom::none, ""},
      {"surrogate", "ab\xED\xA0\x80", 1, 3, Bom::none, "ab"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", 1, 1, Bom::none, ""},
      {"F5 never starts a sequence", "\xF5\x80\x80\x80", 1, 1, Bom::none, ""},
      {"sequence cut short",
       "a\xE2\x82"
       "b",
       1, 2, Bom::none, "a"},
      {"sequence cut by the end", "a\n\xE2\x82", 2, 1, Bom::none, "a\n"},
      {"four-byte sequence cut by the end", "\xF0\x9F\x98", 1, 1, Bom::none, ""},
      {"UTF-16 little-endian mark",
       std::string("\xFF\xFE"
                   "a\0",
                   4),
       1, 1, Bom::utf16le, ""},
      {"UTF-16 big-endian mark", std::string("\xFE\xFF\0a", 4), 1, 1, Bom::utf16be, ""},
      {"FF alone", "\xFF", 1, 1, Bom::none, ""},
      {"FF then not FE",
       "\xFF"
       "A",
       1, 1, Bom::none, ""},
      {"FE FF later is no mark", "a\xFE\xFF", 1, 2, Bom::none, "a"},
  };
  for (const NotUtf8& c : cases) {
    SCOPED_TRACE(c.label);
    // Run with and without re-flowing, because the place must be counted in the input. Re-flowing
    // turns line ends into spaces, so a count taken from the output would come out too low.
    for (bool unwrap : {false, true}) {
      Result r = transformed(TextOptions{true, nullptr, unwrap}, bytesOf(c.in), c.label);
      EXPECT_TRUE(r.fault.found);
      EXPECT_EQ(r.fault.line, c.line);
      EXPECT_EQ(r.fault.byte, c.byte);
      EXPECT_EQ(r.fault.bom, c.bom);
      // Only an upper limit on the size: text still held back when the fault is met need not have
      // been written, and re-flowed output differs from the listed bytes.
      EXPECT_LE(r.out.size(), c.before.size());
    }
  }
}

TEST(Utf8ToCharset, NothingAfterTheFault) {
  TextTransform t(utf8In());
  Bytes out;
  Bytes first = bytesOf("good \xFF bad");
  // The bad byte sits inside the piece, so the rest of the same piece must be dropped too, not
  // just later pieces. Feeding and finishing after a fault are legal calls that add nothing.
  t.feed(first.data(), first.size(), out);
  Bytes more = bytesOf("more");
  t.feed(more.data(), more.size(), out);
  t.finish(out);
  EXPECT_TRUE(t.fault().found);
  // The test looks for the unwanted words instead of comparing the whole output, which leaves open
  // how much of the text before the fault was written.
  EXPECT_EQ(std::string(out.begin(), out.end()).find("bad"), std::string::npos);
  EXPECT_EQ(std::string(out.begin(), out.end()).find("more"), std::string::npos);
}

// Random text of letters, marks and symbols: the same bytes and count as
// the NFC of the whole text by the Unicode library, each character then
// written in the set; the text fed in random pieces.
TEST(Utf8ToCharset, SameAsNormalizingTheWholeText) {
  // The marks are chosen to exercise normalization: 0x0323 and 0x0327 belong below the letter and
  // must be sorted before those above it, 0x0344 decomposes to two marks, 0x212B turns into
  // another letter, and 0x0958 stays decomposed in NFC. The jamo can join to a syllable, and the
  // line feed breaks clusters.
  const char32_t alphabet[] = {'a',    'e',    'o',    'u',    'c',    's',    'z',    'n',
                               ' ',    '\n',   0x0301, 0x0300, 0x030C, 0x0308, 0x0327, 0x0323,
                               0x0302, 0x0304, 0x00E9, 0x00F1, 0x0159, 0x1EC7, 0x212B, 0x1100,
                               0x1161, 0x11A8, 0xAC00, 0x03B1, 0x0344, 0x0958, 0x093C, 0x2019};
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    Bytes text;
    std::size_t length = random() % 60;
    for (std::size_t i = 0; i < length; ++i) {
      std::uint8_t u[4];
      utf8proc_ssize_t n = utf8proc_encode_char(
          static_cast<utf8proc_int32_t>(alphabet[random() % std::size(alphabet)]), u);
      text.insert(text.end(), u, u + n);
    }
    // utf8proc_NFC reads up to a zero byte, so one is added for the call and taken off again
    // before the text is fed to the transform. It also gives an empty text a valid pointer.
    text.push_back(0);
    utf8proc_uint8_t* nfc = utf8proc_NFC(text.data());
    ASSERT_NE(nfc, nullptr);
    text.pop_back();
    Bytes expected;
    std::uint64_t unmapped = 0;
    const utf8proc_uint8_t* s = nfc;
    while (*s != 0) {
      utf8proc_int32_t c;
      s += utf8proc_iterate(s, -1, &c);
      // writeInCharset appends the character's bytes and returns false when the set does not hold
      // it as it is, so each false adds 1 to the count.
      unmapped += !writeInCharset(palmLatin(), static_cast<char32_t>(c), expected);
    }
    // The library allocates the normalized string with malloc and leaves it to the caller to free.
    std::free(nfc);
    std::vector<std::size_t> cuts;
    // Steps of one to five bytes, so cuts fall inside multi-byte characters and between a letter
    // and its marks. Offset 0 is passed over, as it would only make an empty first piece.
    for (std::size_t at = 0; at < text.size(); at += 1 + random() % 5) {
      if (at > 0) cuts.push_back(at);
    }
    Result r = runPieces(utf8In(), text, cuts);
    ASSERT_FALSE(r.fault.found);
    EXPECT_EQ(hexOf(r.out), hexOf(expected)) << "text " << hexOf(text);
    EXPECT_EQ(r.unmapped, unmapped) << "text " << hexOf(text);
  }
}

// Cutting the text before a character that starts a cluster must not
// change its NFC: no such character is ever the second part of a
// composition or the inside of a decomposition, and none decomposes to
// something starting with a mark.
TEST(Utf8ToCharset, ClusterStartsAreWhereNormalizationMayCut) {
  // Walks the whole code space, so an error in the table for a single character is found.
  // Surrogates are left out because they are not characters and have no decomposition.
  for (utf8proc_int32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    utf8proc_int32_t d[32];
    // Without the compatibility flag this is the full canonical decomposition, the one NFC builds
    // on. The buffer of 32 is ample, and the assertions stop the test before a longer result could
    // be read past its end.
    utf8proc_ssize_t n = utf8proc_decompose_char(
        c, d, 32, static_cast<utf8proc_option_t>(UTF8PROC_DECOMPOSE), nullptr);
    ASSERT_GE(n, 1);
    ASSERT_LE(n, 32);
    // plainStarter may be the narrower test but never the wider one: where it says yes, the full
    // test must agree.
    if (plainStarter(static_cast<char32_t>(c))) {
      EXPECT_TRUE(startsCluster(static_cast<char32_t>(c))) << "U+" << std::hex << c;
    }
    if (startsCluster(static_cast<char32_t>(c)) && n >= 1) {
      EXPECT_EQ(utf8proc_get_property(d[0])->combining_class, 0) << "U+" << std::hex << c;
    }
    // From the second element on, nothing may count as a cluster start. é decomposes to 65 and
    // 301, so 301 must not start one; otherwise a cut between the two would leave a plain e and a
    // stray accent.
    for (utf8proc_ssize_t i = 1; i < n; ++i) {
      EXPECT_FALSE(startsCluster(static_cast<char32_t>(d[i])))
          << "U+" << std::hex << d[i] << " inside U+" << c;
    }
  }
  // A leading consonant opens a syllable, while a vowel or final consonant can join the one before
  // it. Cutting before 0x1161 would keep 0x1100 0x1161 from composing to 0xAC00.
  EXPECT_TRUE(startsCluster(0x1100));   // leading consonant
  EXPECT_FALSE(startsCluster(0x1161));  // vowel
  EXPECT_FALSE(startsCluster(0x11A8));  // final consonant
  EXPECT_TRUE(startsCluster(0xAC00));
}

// Long random text, so that the block-wise scans meet line ends, marks and
// the ends of pieces everywhere: the place of a bad byte and of the first
// character outside the set, against counting them one byte at a time.
struct Place {
  std::uint64_t line;
  std::uint64_t byte;
};

Place placeOf(const Bytes& text, std::size_t at) {
  Place place{1, 0};
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < at; ++i) {
    bool cr = text[i] == '\r';
    bool lf = text[i] == '\n';
    if (cr || (lf && (i == 0 || text[i - 1] != '\r'))) ++place.line;
    if (cr || lf) lineStart = i + 1;
  }
  place.byte = at - lineStart + 1;
  return place;
}

// The three tables run in parallel: one index gives a piece in UTF-8, the same piece in Palm OS
// Latin, and its weight, so an entry added to one must be added to the others. The result has at
// least n bytes and at most two more, since the longest piece takes three. The Latin copy is
// appended only if asked for.
Bytes randomText(std::mt19937& random, std::size_t n, Bytes* palmLatin) {
  static const char* const kPieces[] = {"a",  "b",    "c",      " ",      "\t",      "\r",
                                        "\n", "\r\n", "\u00E9", "\u2019", "e\u0301", "\u201C"};
  static const char* const kInPalmLatin[] = {"a",  "b",    "c",    " ",    "\t",   "\r",
                                             "\n", "\r\n", "\xE9", "\x92", "\xE9", "\x93"};
  // Out of a total of 98, the letters and the space take 82, which makes stretches of plain ASCII
  // long enough for whole blocks to be scanned between line ends and accents.
  static const unsigned kWeights[] = {30, 20, 20, 12, 2, 2, 3, 3, 2, 2, 1, 1};
  std::discrete_distribution<std::size_t> pick(std::begin(kWeights), std::end(kWeights));
  Bytes text;
  while (text.size() < n) {
    std::size_t k = pick(random);
    std::string piece = kPieces[k];
    text.insert(text.end(), piece.begin(), piece.end());
    if (palmLatin != nullptr) {
      std::string b = kInPalmLatin[k];
      palmLatin->insert(palmLatin->end(), b.begin(), b.end());
    }
  }
  return text;
}

// The offsets ascend and lie between 1 and n - 1, as runPieces needs. A first step of 100 is
// followed by gaps of 1 to 200. If the step is not less than n, there are no cuts and the text
// goes in whole, which also covers an empty text.
std::vector<std::size_t> randomCuts(std::mt19937& random, std::size_t n) {
  std::vector<std::size_t> cuts;
  std::size_t step = 1 + random() % 300;
  for (std::size_t at = step; at < n; at += 1 + random() % (2 * step)) cuts.push_back(at);
  return cuts;
}

TEST(Utf8ToCharset, PlacesInLongText) {
  std::mt19937 random(11);
  for (int round = 0; round < 200; ++round) {
    Bytes latin;
    Bytes text = randomText(random, 200 + random() % 3000, &latin);
    // The unchanged text must first pass without a fault or a loss; only then does the single byte
    // or letter put in below account for whatever is reported.
    Result clean = runPieces(utf8In(), text, randomCuts(random, text.size()));
    ASSERT_FALSE(clean.fault.found);
    EXPECT_TRUE(clean.out == latin) << "round " << round;
    EXPECT_EQ(clean.unmapped, 0u);
    // A bad byte, or a letter outside the set, put between two pieces.
    std::size_t at = random() % text.size();
    while (at > 0 && (text[at] & 0xC0) == 0x80) --at;
    // 0xCC is the first byte of U+0301, the only character here that starts so, and it stands
    // after an e. A letter put between them would take the accent for itself and raise the count
    // above 1.
    if (at > 0 && text[at] == 0xCC) --at;  // a mark stays with its letter
    // Keeps CR LF in one piece; something put between the two would turn one line end into two.
    if (at > 0 && text[at - 1] == '\r' && text[at] == '\n') --at;
    Bytes bad = text;
    // 0xFF occurs nowhere in valid UTF-8, so the fault lies exactly at the inserted offset
    // whatever surrounds it.
    bad.insert(bad.begin() + static_cast<std::ptrdiff_t>(at), 0xFF);
    Result r = runPieces(utf8In(), bad, randomCuts(random, bad.size()));
    Place expected = placeOf(bad, at);
    ASSERT_TRUE(r.fault.found);
    EXPECT_EQ(r.fault.line, expected.line) << "round " << round;
    EXPECT_EQ(r.fault.byte, expected.byte) << "round " << round;
    Bytes outside = text;
    // The two bytes of one letter that Palm OS Latin lacks. The rest of the text is in the set, so
    // the count must be exactly 1 and the first unmapped line is the line of this offset.
    outside.insert(outside.begin() + static_cast<std::ptrdiff_t>(at), {0xC5, 0x99});  // ř
    r = runPieces(utf8In(), outside, randomCuts(random, outside.size()));
    EXPECT_EQ(r.unmapped, 1u);
    EXPECT_EQ(r.firstLine, placeOf(outside, at).line) << "round " << round;
  }
}

// ---------------------------------------------------------------------------
// Re-flowed paragraphs

// The rule over a whole text, line by line.
Bytes unwrappedReference(const Bytes& text) {
  // First splits the text into lines, with ended[i] telling whether line i had a line end. Only
  // the last entry is false, so lines[i + 1] exists whenever ended[i] is true. A text that ends in
  // a line end gets an empty last line. The rule for hyphens is not modelled, which is fine only
  // as long as randomText has no hyphen in its pieces.
  std::vector<Bytes> lines(1);
  std::vector<bool> ended;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      // Steps over the LF of a CR LF so that the pair closes one line and not two.
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      ended.push_back(true);
      lines.emplace_back();
    } else {
      lines.back().push_back(text[i]);
    }
  }
  ended.push_back(false);
  // An empty line counts as blank too, because all_of is true for an empty range.
  auto blank = [](const Bytes& l) {
    return std::all_of(l.begin(), l.end(), [](std::uint8_t b) { return b == ' ' || b == '\t'; });
  };
  Bytes out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    Bytes line = lines[i];
    if (!ended[i]) {
      out.insert(out.end(), line.begin(), line.end());
      continue;
    }
    const Bytes& next = lines[i + 1];
    // The order matters: blank(next) is tested before next[0] is read, and it is true for an empty
    // line, which has no first byte. It is also why the last line end of a text stays.
    bool stays = blank(line) || blank(next) || next[0] == ' ' || next[0] == '\t';
    if (!stays) {
      while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
    }
    out.insert(out.end(), line.begin(), line.end());
    // A line end that stays is written as LF, whether it was CR, LF or CR LF. For an a with
    // trailing spaces, a line end and then b, the spaces have been removed and this one takes
    // their place, giving "a b".
    out.push_back(stays ? '\n' : ' ');
  }
  return out;
}

TEST(Unwrap, SameAsTheRuleLineByLine) {
  std::mt19937 random(5);
  for (int round = 0; round < 300; ++round) {
    Bytes text = randomText(random, random() % 3000, nullptr);
    // Re-flowing runs here without decoding, so cuts may split a character and the bytes above
    // 0x7F simply pass through. Some rounds may draw a length of 0 and test the empty text.
    Result r = runPieces(TextOptions{false, nullptr, true}, text, randomCuts(random, text.size()));
    EXPECT_EQ(hexOf(r.out), hexOf(unwrappedReference(text))) << "text " << hexOf(text);
  }
}

struct Unwrapped {
  const char* label;
  std::string in;
  std::string out;
};

TEST(Unwrap, Rules) {
  // A line end becomes a space unless the line or the next one is blank, or the next one is
  // indented. A hyphen drops that space only after a letter, and byte 0xE9 counts as one: after a
  // digit, a space, another hyphen or nothing the space is written. A form feed does not make a
  // line blank, so it joins its neighbours.
  const Unwrapped cases[] = {
      {"two lines join", "a\nb", "a b"},
      {"spaces and tabs before the end go", "a  \t\nb", "a b"},
      {"spaces after the end start the line", "a\n b", "a\n b"},
      {"a tab starts the line", "a\n\tb", "a\n\tb"},
      {"an empty line between", "a\n\nb", "a\n\nb"},
      {"a blank line keeps its spaces", "a\n  \t\nb", "a\n  \t\nb"},
      {"after a blank line", "\nb\nc", "\nb c"},
      {"spaces before a line end that stays", "a  \n\nb", "a  \n\nb"},
      {"CR LF", "a\r\nb\r\n\r\nc\r\n", "a b\n\nc\n"},
      {"lone CR", "a\rb\r\rc\r", "a b\n\nc\n"},
      {"CR then CR LF", "a\r\r\nb", "a\n\nb"},
      {"CR LF then LF", "a\r\n\nb", "a\n\nb"},
      {"the last line end stays", "a\nb\n", "a b\n"},
      {"the last CR LF stays as LF", "a\r\nb\r\n", "a b\n"},
      {"no line end at the end", "a\nb", "a b"},
      {"spaces at the end stay", "a\nb  ", "a b  "},
      {"a last line of spaces is blank", "a\n   ", "a\n   "},
      {"only line ends", "\r\n\r\n\n\r\r", "\n\n\n\n\n"},
      {"one line end", "\n", "\n"},
      {"empty", "", ""},
      {"no line end", "abc", "abc"},
      {"indent of the first line", "  a\nb", "  a b"},
      {"a paragraph", "Alice was\nbeginning to get\nvery tired.\n\nSo she\nwas\n",
       "Alice was beginning to get very tired.\n\nSo she was\n"},
      {"a line of a control byte is not blank", "a\n\x0C\nb", "a \x0C b"},
      {"verse indented", "Of Man's first\n  disobedience\n  and the fruit\n",
       "Of Man's first\n  disobedience\n  and the fruit\n"},
      {"bytes above 0x7F pass", "caf\xE9\nau lait\xA0\n\n", "caf\xE9 au lait\xA0\n\n"},
      // A compound cut at its own hyphen joins without the space.
      {"a hyphen after a letter", "OF ITS WAISTCOAT-\nPOCKET, and", "OF ITS WAISTCOAT-POCKET, and"},
      {"spaces after the hyphen go too", "WAISTCOAT- \t\r\nPOCKET", "WAISTCOAT-POCKET"},
      {"after a letter above 0x7F", "caf\xE9-\nbar", "caf\xE9-bar"},
      {"the line after starts a line of its own", "a rabbit-\nhole\n  under",
       "a rabbit-hole\n  under"},
      {"a hyphen before a blank line stays", "well-\n\nknown", "well-\n\nknown"},
      {"a dash of two hyphens", "so--\nthen", "so-- then"},
      {"a hyphen after a digit", "1914-\n1918", "1914- 1918"},
      {"a hyphen after a space", "a -\nb", "a - b"},
      {"a hyphen alone", "x\n-\nb", "x - b"},
      {"a hyphen inside the line only", "well-known\nwords", "well-known words"},
  };
  for (const Unwrapped& c : cases) {
    SCOPED_TRACE(c.label);
    Result r = transformed(TextOptions{false, nullptr, true}, bytesOf(c.in), c.label);
    EXPECT_EQ(hexOf(r.out), hexOf(bytesOf(c.out)));
  }
  // With a wrap width the hyphen joins only a full line, as a space would.
  const Unwrapped widths[] = {
      {"a full line", "WAISTCOAT-\nPOCKET and\n", "WAISTCOAT-POCKET and\n"},
      {"a short line", "A-\nB\n", "A-\nB\n"},
  };
  for (const Unwrapped& c : widths) {
    SCOPED_TRACE(c.label);
    // The fourth option is the width the text was wrapped to. "WAISTCOAT-" fills all 10 places, so
    // its end is taken for a wrap; "A-" leaves ample room for the B that follows, so its end
    // stays.
    Result r = transformed(TextOptions{false, nullptr, true, 10}, bytesOf(c.in), c.label);
    EXPECT_EQ(hexOf(r.out), hexOf(bytesOf(c.out)));
  }
}

TEST(Unwrap, LongRunsOfSpaces) {
  // Whether a run of spaces is kept depends on what comes after it: a joined line end drops it,
  // while a letter or a line end that stays keeps it. The run is far longer than most of the
  // pieces used below, so the decision has to carry over many calls.
  std::string spaces(100000, ' ');
  std::string mixed;
  for (int i = 0; i < 50000; ++i) mixed += " \t";
  const Unwrapped cases[] = {
      {"dropped before a joined end", "a" + spaces + "\nb", "a b"},
      {"kept inside a line", "a" + spaces + "b", "a" + spaces + "b"},
      {"mixed, dropped", "a" + mixed + "\nb", "a b"},
      {"mixed, kept before a staying end", "a" + mixed + "\n\nb", "a" + mixed + "\n\nb"},
  };
  for (const Unwrapped& c : cases) {
    SCOPED_TRACE(c.label);
    Bytes in = bytesOf(c.in);
    // The first size exceeds the text and feeds it whole. The last splits about 100,000 bytes into
    // over 14,000 pieces, and being odd it also cuts the space and tab pairs at changing places.
    for (std::size_t piece : {std::size_t{1} << 30, std::size_t{4096}, std::size_t{7}}) {
      std::vector<std::size_t> cuts;
      for (std::size_t at = piece; at < in.size(); at += piece) cuts.push_back(at);
      Result r = runPieces(TextOptions{false, nullptr, true}, in, cuts);
      EXPECT_TRUE(r.out == bytesOf(c.out)) << "pieces of " << piece;
    }
  }
}

TEST(TextTransform, Utf8ThenUnwrap) {
  Result r = transformed(TextOptions{true, nullptr, true},
                         bytesOf("\xEF\xBB\xBF"
                                 "Don\r\nQuixote\u2019s  \r\nhorse\r\n\r\n"
                                 "\u201CNo,\u201D\r\n  said he.\r\n\u0159\r\n"),
                         "both");
  EXPECT_EQ(hexOf(r.out), hexOf(bytesOf("Don Quixote\x92s horse\n\n\x93No,\x94\n  said he. r\n")));
  EXPECT_EQ(r.unmapped, 1u);
  EXPECT_EQ(r.firstLine, 7u);
}

TEST(TextTransform, NoOptionsPassesEveryByte) {
  Bytes all;
  // All byte values, among them NUL, CR, LF and bytes that are not valid UTF-8: without options
  // nothing is decoded, no line end is changed and no fault is raised.
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<std::uint8_t>(b));
  Result r = transformed(TextOptions{}, all, "no options");
  EXPECT_TRUE(r.out == all);
  EXPECT_FALSE(r.fault.found);
}

// Hard-wrapped text in 4096-byte pieces: what is held back between calls
// stays a few bytes.
TEST(TextTransform, HoldsBackLittle) {
  Bytes text;
  std::string line = "It was the best of times, it was the worst of times \u2014 caf\u00E9  \r\n";
  for (int i = 0; i < 20000; ++i) {
    text.insert(text.end(), line.begin(), line.end());
    // An empty line after each seventh makes some line ends stay. Such a group is 457 bytes long,
    // which does not divide 4096, so the pieces end at changing places in the line.
    if (i % 7 == 6) text.insert(text.end(), {'\r', '\n'});
  }
  for (TextOptions options : {TextOptions{true, nullptr, false}, TextOptions{false, nullptr, true},
                              TextOptions{true, nullptr, true}}) {
    TextTransform t(options);
    Bytes out;
    Bytes whole;
    std::size_t fed = 0;
    std::size_t written = 0;
    for (std::size_t at = 0; at < text.size(); at += 4096) {
      std::size_t n = std::min<std::size_t>(4096, text.size() - at);
      out.clear();
      t.feed(text.data() + at, n, out);
      fed += n;
      written += out.size();
      whole.insert(whole.end(), out.begin(), out.end());
      // The transformed text is shorter than the input by what the whole
      // text loses up to here, plus what is held back.
      Result upTo = runPieces(options, Bytes(text.begin(), text.begin() + fed), {});
      // The run over the prefix includes finish, so it holds what the live transform still keeps
      // back; the difference is that amount. The subtraction is unsigned, so a transform that had
      // written too much would wrap to a huge value and fail as well.
      ASSERT_LE(upTo.out.size() - written, 8u) << "after " << fed << " bytes";
      // Each step converts the whole prefix again, so the cost grows with the square of the
      // length. Stopping after the piece at 49 * 4096 = 200704 gives 50 pieces for each set of
      // options.
      if (at > 200000) break;
    }
  }
}

// ---------------------------------------------------------------------------
// A set back to UTF-8

TEST(CharsetToUtf8, KnownBytes) {
  struct Case {
    const char* charset;
    Bytes in;
    std::string out;
  };
  // Positions without a character show up in two ways: 81, 9D and 9E read as the control
  // characters of the same value, and A5 in ISO 8859-3 reads as U+00A5. The length given for the
  // first string keeps its final NUL.
  const Case cases[] = {
      {"palm-latin", hex("41 0A 0D 00"), std::string("A\n\r\0", 4)},
      {"palm-latin", hex("80 8D 8E 8F 90 92 9B E9"),
       "\u20AC\u2666\u2663\u2665\u2660\u2019\u203A\u00E9"},
      {"palm-latin", hex("81 9D 9E"), "\u0081\u009D\u009E"},
      {"windows-1250", hex("F8 9E 9D E8"), "\u0159\u017E\u0165\u010D"},
      {"koi8-r", hex("F0 D2 C9 D7 C5 D4"), "\u041F\u0440\u0438\u0432\u0435\u0442"},
      {"iso-8859-3", hex("A5"), "\u00A5"},
      {"palm-latin", {}, ""},
  };
  for (const Case& c : cases) {
    // Starts with text already in the buffer to check that the conversion appends to it and does
    // not clear it.
    Bytes out = bytesOf("kept");
    charsetToUtf8(named(c.charset), c.in.data(), c.in.size(), out);
    EXPECT_EQ(hexOf(out), hexOf(bytesOf("kept" + c.out))) << c.charset << " " << hexOf(c.in);
  }
}

// Every byte of every set, read as UTF-8 and written back with --utf8, is
// the same byte: the sets lose nothing, the bytes from 0x80 to 0x9F without
// a character (C1 controls) included. A byte from 0xA0 without a
// character reads as the Latin-1 letter of its value, which is written
// back in its nearest form or as '?' and counted: never as the byte, which
// shows nothing on the handheld. A byte without a character whose own
// value is another byte's character reads as U+FFFD.
TEST(CharsetToUtf8, EveryByteComesBack) {
  for (const Charset& set : allCharsets()) {
    SCOPED_TRACE(set.name);
    Bytes spaced;  // each byte after a space: marks of a set stay on their own
    Bytes back;
    for (int b = 0; b < 256; ++b) {
      auto byte = static_cast<std::uint8_t>(b);
      // An empty position whose value, taken as a code point, the set keeps at another byte.
      // Reading it as that code point would bring it back as the other byte, a different
      // character; as U+FFFD it comes back as a visible '?' and is counted.
      bool taken = !holdsCharacter(set, byte) && charsetByte(set, byte) >= 0;
      Bytes utf8;
      charsetToUtf8(set, &byte, 1, utf8);
      if (taken) {
        EXPECT_EQ(hexOf(utf8), "EF BF BD");
      }
      Result r = runPieces(TextOptions{true, &set, false}, utf8, {});
      // An empty position from 0xA0 up may be written back as several bytes or another letter, so
      // the exact result is not fixed here. It is only required that something is written and that
      // each byte of it is a character of the set.
      const bool emptySlot = b >= 0xA0 && !holdsCharacter(set, byte);
      if (emptySlot) {
        EXPECT_FALSE(r.out.empty()) << "byte " << b;
        for (std::uint8_t w : r.out) {
          EXPECT_TRUE(holdsCharacter(set, w)) << "byte " << b << " written as " << hexOf(r.out);
        }
      } else {
        EXPECT_EQ(hexOf(r.out), taken ? "3F" : hexOf({byte}));
      }
      EXPECT_EQ(r.unmapped, taken || emptySlot ? 1u : 0u) << "byte " << b;
      spaced.push_back(' ');
      spaced.push_back(byte);
      back.push_back(' ');
      // Collects what each byte gave on its own, so that the run over all 256 together must match
      // byte for byte.
      if (emptySlot) {
        back.insert(back.end(), r.out.begin(), r.out.end());
      } else {
        back.push_back(taken ? '?' : byte);
      }
    }
    Bytes utf8;
    charsetToUtf8(set, spaced.data(), spaced.size(), utf8);
    // With a space before each byte the text has at least 512 bytes, more than the limit for
    // cutting in two everywhere, so here it is compared whole and byte by byte only.
    Result r = transformed(TextOptions{true, &set, false}, utf8, set.name);
    EXPECT_TRUE(r.out == back);
  }
}

// Text of a set in NFC, read as UTF-8 and written back, is the same text,
// whatever the pieces it is fed in.
TEST(CharsetToUtf8, TextComesBack) {
  struct Case {
    const char* charset;
    std::string utf8;
  };
  const Case cases[] = {
      {"palm-latin", "\u00C0 la claire fontaine, m\u2019en allant promener \u2666\r\n"},
      {"windows-1250", "P\u0159\u00EDli\u0161 \u017Elu\u0165ou\u010Dk\u00FD k\u016F\u0148\n"},
      {"koi8-r", "\u0421\u044A\u0435\u0448\u044C \u0436\u0435 \u0435\u0449\u0451\n"},
      {"iso-8859-7", "\u039E\u03B5\u03C3\u03BA\u03B5\u03C0\u03AC\u03B6\u03C9\n"},
  };
  for (const Case& c : cases) {
    const Charset& set = named(c.charset);
    Result there = transformed(TextOptions{true, &set, false}, bytesOf(c.utf8), c.charset);
    // A lost character could not come back, so the comparison below means something only if the
    // count is 0. The texts must be composed as well: e with a separate accent would return as a
    // single é.
    EXPECT_EQ(there.unmapped, 0u) << c.charset;
    Bytes back;
    charsetToUtf8(set, there.out.data(), there.out.size(), back);
    EXPECT_EQ(hexOf(back), hexOf(bytesOf(c.utf8))) << c.charset;
  }
}

// The code points of a text outside ASCII, as the transform tallies them
// under set, fed in pieces of seven bytes; also what the set lost.
CodePointTally tallyOf(const std::string& utf8, const Charset& set, std::uint64_t& unmapped) {
  // Sets unmapped, whatever it held before, and returns the tally by value, since the transform
  // ends with this function. Seven bytes is no multiple of the two or three bytes these characters
  // take, so pieces end inside characters.
  TextTransform t(TextOptions{true, &set, false});
  const Bytes in = bytesOf(utf8);
  Bytes out;
  for (std::size_t at = 0; at < in.size(); at += 7) {
    t.feed(in.data() + at, std::min<std::size_t>(7, in.size() - at), out);
  }
  t.finish(out);
  unmapped = t.unmappedCount();
  return t.codePointTally();
}

// What each set loses follows from one tally, whatever set gathered it:
// the count --utf8 gives under that set, marks composed or not, with
// more distinct letters than the transform's cache holds.
TEST(CharsetChoice, EverySetsLossFollowsFromTheTally) {
  std::string text =
      "Mo\u0301loko, \u0443\u0434\u0430\u0440\u0435\u0301\u043D\u0438\u0435 "
      "e\u0301t\u00E9 \u6F22 \u0130stanbul \u2126 \u212B\n";
  // Takes every third code point from 0x100 to 0x4FF, which makes 342 letters. Those with an odd
  // code are followed by a space, the others by an acute accent, so some pairs compose and others
  // leave a mark that must be tallied on its own.
  for (char32_t c = 0x100; c < 0x500; c += 3) {
    utf8proc_uint8_t bytes[4];
    const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), bytes);
    text.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(n));
    text.append(c % 2 ? " " : "\u0301");
  }
  // The second copy meets the same letters again after many others have passed, so a letter that
  // no longer has its place in the cache must still be counted a second time.
  text += text;
  std::uint64_t unused = 0;
  // Gathered under KOI8-R alone, yet it must predict the loss under each set. If the tally
  // recorded only what this set loses, or the forms it was written in, the other sets would come
  // out wrong.
  const CodePointTally tally = tallyOf(text, named("koi8-r"), unused);
  for (const Charset& set : allCharsets()) {
    std::uint64_t unmapped = 0;
    tallyOf(text, set, unmapped);
    EXPECT_EQ(charactersLost(tally, set), unmapped) << set.name;
  }
}

TEST(CharsetChoice, TheSetThatLosesFewest) {
  std::string russian;
  // Fifty rounds of seven letters give 350 Cyrillic letters. In the case with two scripts the two
  // Greek letters weigh little against them: windows-1251 loses 2 characters, a Greek set would
  // lose 350.
  for (int i = 0; i < 50; ++i) russian += "\u0412 \u043E\u0432\u0440\u0430\u0433\u0435 ";
  // Two stress accents: windows-1258 holds the mark, and loses every letter.
  const std::string stressed = russian +
                               "\u0443\u0434\u0430\u0440\u0435\u0301\u043D\u0438\u0435 "
                               "\u043C\u043E\u0301\u043B\u043E\u043A\u043E\n";
  const struct {
    const char* label;
    std::string text;
    const char* inUse;
    const char* expected;  // "" for none
  } cases[] = {
      {"stress accents under windows-1251", stressed, "windows-1251", ""},
      {"stress accents under the default", stressed, "palm-latin", "windows-1251"},
      {"stress accents under windows-1258", stressed, "windows-1258", "windows-1251"},
      // Cyrillic is in koi8-r and iso-8859-5 too: the windows- page wins.
      {"Cyrillic", russian, "palm-latin", "windows-1251"},
      {"Cyrillic under iso-8859-5 already", russian, "iso-8859-5", ""},
      {"Polish", "Za\u017C\u00F3\u0142\u0107 g\u0119\u015Bl\u0105 ja\u017A\u0144", "palm-latin",
       "windows-1250"},
      {"Greek", "\u039A\u03B1\u03BB\u03B7\u03BC\u03AD\u03C1\u03B1", "palm-latin", "windows-1253"},
      {"Turkish", "\u0131\u015F\u0131k \u011Fa\u015F", "palm-latin", "windows-1254"},
      {"Hebrew", "\u05E9\u05DC\u05D5\u05DD", "palm-latin", "windows-1255"},
      {"Arabic", "\u0633\u0644\u0627\u0645", "palm-latin", "windows-1256"},
      {"Lithuanian", "\u0105\u010D\u0119\u0117\u012F\u0161\u0173\u016B\u017E", "palm-latin",
       "windows-1257"},
      {"Vietnamese", "Ti\u1EBFng Vi\u1EC7t \u01B0\u01A1\u0111", "palm-latin", "windows-1258"},
      {"Thai", "\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35", "palm-latin", "iso-8859-11"},
      // The Latin sets hold these: the first windows- page of them, before
      // palm-latin and iso-8859-1.
      {"Western letters under a Cyrillic set", "d\u00E9j\u00E0 vu", "koi8-r", "windows-1252"},
      {"Han: no set holds it", "\u6F22\u5B57", "palm-latin", ""},
      {"Western letters in the default set", "d\u00E9j\u00E0 vu \u2019", "palm-latin", ""},
      // Most letters are Cyrillic, a few Greek: the set of the most.
      {"two scripts", russian + "\u03A9\u03B1", "palm-latin", "windows-1251"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::uint64_t unmapped = 0;
    const CodePointTally tally = tallyOf(c.text, named(c.inUse), unmapped);
    const CharsetSuggestion s = suggestCharset(tally, named(c.inUse));
    // No suggestion is a null set, compared here as an empty name. It is expected when the set in
    // use loses nothing, and also when no other set would lose less, as with Han characters.
    EXPECT_EQ(s.set ? s.set->name : "", std::string(c.expected));
    EXPECT_EQ(s.lostInUse, unmapped);
    // Without a suggestion both figures describe the set in use, and the comparisons below would
    // read through a null pointer, so the case ends here.
    if (s.set == nullptr) {
      EXPECT_EQ(s.lost, unmapped);
      continue;
    }
    // Never a set that loses more, never the set in use, none that loses fewer.
    EXPECT_LT(s.lost, s.lostInUse);
    EXPECT_NE(s.set, &named(c.inUse));
    for (const Charset& set : allCharsets())
      EXPECT_GE(charactersLost(tally, set), s.lost) << set.name;
    // Following it leads nowhere else, least of all back.
    std::uint64_t after = 0;
    // Converts the text again under the suggested set. That run must lose exactly what was
    // foretold and bring no further suggestion, so a user who follows the advice is not sent from
    // one set to the next.
    EXPECT_EQ(suggestCharset(tallyOf(c.text, *s.set, after), *s.set).set, nullptr);
    EXPECT_EQ(after, s.lost);
  }
}

TEST(NameToCharset, LikeTheText) {
  struct Case {
    const char* charset;
    std::string name;
    std::string out;
  };
  // Composition and near forms work as in a text, but a name has no fault to report: bad bytes
  // become '?'. The truncated sequence E2 82 gives a single one, while C0 80 gives two, as C0
  // never starts a character and 80 cannot stand alone.
  const Case cases[] = {
      {"palm-latin", "Alice in Wonderland", "Alice in Wonderland"},
      {"palm-latin", "Don Quixote \u2013 Se\u00F1or", "Don Quixote \x96 Se\xF1or"},
      {"palm-latin", "P\u0159\u00EDb\u011Bh",
       "Pr\xED"
       "beh"},
      {"windows-1250", "P\u0159\u00EDb\u011Bh",
       "P\xF8\xED"
       "b\xECh"},
      {"palm-latin", "e\u0301t\u00E9", "\xE9t\xE9"},
      {"palm-latin", "caf\xE9", "caf?"},
      {"palm-latin",
       "a\xE2\x82"
       "b",
       "a?b"},
      {"palm-latin", "\xC0\x80", "??"},
      {"palm-latin", "\u6F22", "?"},
      {"palm-latin", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hexOf(nameToCharset(c.name, named(c.charset))), hexOf(bytesOf(c.out))) << c.name;
  }
}

}  // namespace
}  // namespace quillon::test
