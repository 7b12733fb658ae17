// The text options through the built program: --utf8 and --charset write
// the handheld's character set and read it back as UTF-8, --unwrap
// re-flows hard-wrapped paragraphs, the story name is converted like the
// text. Each expected database is built from the transformed text written
// out here by hand.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "format/byte_order.h"
#include "format/layout.h"
#include "support/test_support.h"

namespace quillon::test {
namespace {

const std::string kBanner = "Quillon ver 2\n";
const std::string kBom = "\xEF\xBB\xBF";

// What a default run writes when the text (after the text options) is
// this: the 4096-byte pieces cleaned and compressed.
Bytes expectedDatabase(const Bytes& text, const std::string& name) {
  DatabasePlan plan;
  plan.name = name;
  plan.date = 0x06D144AE;
  for (const Bytes& record : testkit::textRecords(text, false)) {
    plan.textLength += static_cast<std::uint32_t>(record.size());
    plan.records.push_back(compressedReference(record));
  }
  return buildDatabase(plan);
}

Bytes expectedDatabase(const std::string& text, const std::string& name) {
  return expectedDatabase(bytesOf(text), name);
}

std::string savingMessages(const std::string& db, const std::string& shownName,
                           std::size_t textBytes) {
  std::string s = kBanner + "saving to " + db + " as <" + shownName + ">, compressed\n";
  const std::size_t records = (textBytes + 4095) / 4096;
  for (std::size_t i = 1; i <= records; ++i) {
    s += "\rconverting record " + std::to_string(i) + " of " + std::to_string(records);
  }
  return s;
}

// The line after the progress lines; one character is said in the singular.
std::string countLine(int characters, int line) {
  std::string s = "\n";
  s += std::to_string(characters);
  s += characters == 1 ? " character has" : " characters have";
  s += " no equivalent in the handheld's character set (first on line ";
  s += std::to_string(line);
  s += ")\n";
  return s;
}

std::string asString(const Bytes& b) { return std::string(b.begin(), b.end()); }

// A code point as UTF-8.
std::string utf8(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

// A book whose every character is in Palm OS Latin, as UTF-8 with a byte
// order mark and CR LF line ends, and the same book in Palm OS Latin.
struct TwoForms {
  std::string utf8;
  std::string palm;
};

TwoForms palmLatinBook() {
  // The positions above 0x7F that differ from ISO 8859-1: Windows-1252's,
  // with the card suits and the single right guillemet of the handheld.
  const struct {
    char32_t c;
    unsigned char palm;
  } marks[] = {
      {0x20AC, 0x80}, {0x201A, 0x82}, {0x0192, 0x83}, {0x201E, 0x84}, {0x2026, 0x85},
      {0x2020, 0x86}, {0x2021, 0x87}, {0x02C6, 0x88}, {0x2030, 0x89}, {0x0160, 0x8A},
      {0x2039, 0x8B}, {0x0152, 0x8C}, {0x2666, 0x8D}, {0x2663, 0x8E}, {0x2665, 0x8F},
      {0x2660, 0x90}, {0x2018, 0x91}, {0x2019, 0x92}, {0x201C, 0x93}, {0x201D, 0x94},
      {0x2022, 0x95}, {0x2013, 0x96}, {0x2014, 0x97}, {0x02DC, 0x98}, {0x2122, 0x99},
      {0x0161, 0x9A}, {0x203A, 0x9B}, {0x0153, 0x9C}, {0x0178, 0x9F},
  };
  TwoForms book{kBom, ""};
  int column = 0;
  auto add = [&](const std::string& u, const std::string& p) {
    book.utf8 += u + " ";
    book.palm += p + " ";
    if (++column % 16 == 0) {
      book.utf8 += "\r\n";
      book.palm += "\r\n";
    }
  };
  for (const auto& m : marks) add(utf8(m.c), std::string(1, static_cast<char>(m.palm)));
  // U+00A0 to U+00FF keep their values.
  for (char32_t c = 0xA0; c <= 0xFF; ++c) add(utf8(c), std::string(1, static_cast<char>(c)));
  // Then enough prose for several records, so that characters of two and
  // three bytes lie across the 4096-byte cuts of the UTF-8 file.
  for (int i = 0; i < 300; ++i) {
    book.utf8 += "\u201CDo\u00F1a Quixote\u2019s caf\u00E9\u201D \u2014 \u20AC" +
                 std::to_string(i) + ", said the editor.\r\n";
    book.palm +=
        "\x93"
        "Do\xF1"
        "a Quixote\x92s caf\xE9\x94 \x97 \x80" +
        std::to_string(i) + ", said the editor.\r\n";
  }
  return book;
}

TEST(TextOptions, BookInThePalmLatinSetIsWrittenInIt) {
  TempDir dir;
  const TwoForms book = palmLatinBook();
  ASSERT_GT(book.palm.size(), 3u * 4096);
  writeFile(dir.path("book.txt"), bytesOf(book.utf8));
  const Bytes expected = expectedDatabase(book.palm, "Book");
  for (const char* option : {"--utf8", "--charset=palm-latin"}) {
    SCOPED_TRACE(option);
    std::filesystem::remove(dir.path("book.pdb"));
    RunResult r = runQuillon({option, "book.txt", "book.pdb", "Book"}, dir.root());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, savingMessages("book.pdb", "Book", book.palm.size()));
    EXPECT_EQ(readFile(dir.path("book.pdb")), expected);
  }
  // Read back as UTF-8: the book without its byte order mark (its line
  // ends were CR LF already). Read back plainly: the handheld's bytes.
  ASSERT_EQ(runQuillon({"-d", "--utf8", "book.pdb", "back.txt"}, dir.root()).status, 0);
  EXPECT_EQ(asString(readFile(dir.path("back.txt"))), book.utf8.substr(kBom.size()));
  ASSERT_EQ(runQuillon({"-d", "book.pdb", "back.txt"}, dir.root()).status, 0);
  EXPECT_EQ(asString(readFile(dir.path("back.txt"))), book.palm);
}

// A plain ASCII book is the same database with or without --utf8, and
// comes back byte for byte either way.
TEST(TextOptions, AsciiBookIsTheSameUnderUtf8) {
  TempDir dir;
  const Bytes alice = readFile(sourcePath("samples/alice29.txt"));
  ASSERT_FALSE(alice.empty());
  writeFile(dir.path("alice.txt"), alice);
  ASSERT_EQ(runQuillon({"alice.txt", "plain.pdb", "Alice"}, dir.root()).status, 0);
  RunResult r = runQuillon({"--utf8", "alice.txt", "utf8.pdb", "Alice"}, dir.root());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output.find("no equivalent"), std::string::npos) << r.output;
  EXPECT_EQ(readFile(dir.path("utf8.pdb")), readFile(dir.path("plain.pdb")));
  ASSERT_EQ(runQuillon({"-d", "--utf8", "utf8.pdb", "back.txt"}, dir.root()).status, 0);
  EXPECT_EQ(readFile(dir.path("back.txt")), alice);
}

// Characters outside the set become their base letter, an ASCII form or
// '?', and the run counts them (code points of the composed text) and
// names the line of the first.
TEST(TextOptions, CharactersOutsideTheSet) {
  TempDir dir;
  const struct {
    const char* label;
    std::string in;
    std::string palm;
    std::string count;
  } cases[] = {
      {"Czech", "P\u0159\u00EDli\u0161 \u017Elu\u0165ou\u010Dk\u00FD k\u016F\u0148 \u00FAp\u011Bl",
       "Pr\xEDli\x9A zlutouck\xFD kun \xFApel", countLine(7, 1)},
      {"Polish, two lines",
       "Za\u017C\u00F3\u0142\u0107 g\u0119\u015Bl\u0105\n\u0141\u00F3d\u017A\n",
       "Zaz\xF3lc gesla\nL\xF3"
       "dz\n",
       countLine(8, 1)},
      {"Greek on line 3, CR LF",
       "plain\r\nline\r\n\u039A\u03B1\u03BB\u03B7\u03BC\u03AD\u03C1\u03B1\r\n",
       "plain\r\nline\r\n????????\r\n", countLine(8, 3)},
      {"Han", "\u6F22\u5B57 kanji\n", "?? kanji\n", countLine(2, 1)},
      {"marks with an ASCII form", "a\u2010b\u2212c\u2002d\u2032e\n", "a-b-c d'e\n",
       countLine(4, 1)},
      {"letters with no accent to strip; Z with caron is not in the set",
       "\u0110\u0111\u017D\u017E\n", "DdZz\n", countLine(4, 1)},
      // Composed first: e and an acute accent are one character of the set.
      {"decomposed", "Cafe\u0301 r\u030C\n", "Caf\xE9 r\n", countLine(1, 1)},
      // A byte order mark after the start is an invisible character, left
      // out (its form is empty: no copy from an empty vector).
      {"a later byte order mark", "a\uFEFFb\n", "ab\n", countLine(1, 1)},
      {"nothing outside", "\u201Cok\u201D\n", "\x93ok\x94\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    writeFile(dir.path("in.txt"), bytesOf(c.in));
    RunResult r = runQuillon({"--utf8", "in.txt", "out.pdb", "S"}, dir.root());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, savingMessages("out.pdb", "S", c.palm.size()) + c.count);
    EXPECT_EQ(readFile(dir.path("out.pdb")), expectedDatabase(c.palm, "S"));
  }
}

// Other sets of the handheld by name, written and read back.
TEST(TextOptions, CharsetNamesTheHandheldsSet) {
  TempDir dir;
  const std::string czech = "P\u0159\u00EDli\u0161 \u017Elu\u0165ou\u010Dk\u00FD k\u016F\u0148\r\n";
  const std::string russian = "\u041F\u0440\u0438\u0432\u0435\u0442, \u043C\u0438\u0440\r\n";
  const struct {
    const char* charset;
    std::string in;
    std::string bytes;
  } cases[] = {
      {"windows-1250", czech, "P\xF8\xEDli\x9A \x9Elu\x9Dou\xE8k\xFD k\xF9\xF2\r\n"},
      {"iso-8859-2", czech, "P\xF8\xEDli\xB9 \xBElu\xBBou\xE8k\xFD k\xF9\xF2\r\n"},
      {"windows-1251", russian, "\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0\r\n"},
      {"koi8-r", russian, "\xF0\xD2\xC9\xD7\xC5\xD4, \xCD\xC9\xD2\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.charset);
    writeFile(dir.path("in.txt"), bytesOf(c.in));
    const std::string option = std::string("--charset=") + c.charset;
    RunResult r = runQuillon({option, "in.txt", "out.pdb", "S"}, dir.root());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, savingMessages("out.pdb", "S", c.bytes.size()));
    EXPECT_EQ(readFile(dir.path("out.pdb")), expectedDatabase(c.bytes, "S"));
    ASSERT_EQ(runQuillon({"-d", option, "out.pdb", "back.txt"}, dir.root()).status, 0);
    EXPECT_EQ(asString(readFile(dir.path("back.txt"))), c.in);
  }
}

// A text that is not UTF-8 is refused before anything is written, naming
// the first bad byte (lines and bytes in the line from 1).
TEST(TextOptions, TextThatIsNotUtf8IsRefused) {
  TempDir dir;
  std::string late;
  for (int i = 0; i < 300; ++i) late += "\u201Ca line\u201D\r\n";
  late += "at the end \xE9";
  const struct {
    const char* label;
    std::string in;
    std::string says;
  } cases[] = {
      {"Latin-1", "caf\xE9\n", "not UTF-8 at line 1, byte 4"},
      {"Latin-1 on line 2", "ok\r\nab caf\xE9 au lait\r\n", "not UTF-8 at line 2, byte 7"},
      {"sequence cut by the end of the file", "ab\xE2\x80", "not UTF-8 at line 1, byte 3"},
      {"far into the file", late, "not UTF-8 at line 301, byte 12"},
      {"UTF-16 little-endian", std::string("\xFF\xFEh\0i\0", 6),
       "not UTF-8 at line 1, byte 1 (a UTF-16 little-endian byte order mark)"},
      {"UTF-16 big-endian", std::string("\xFE\xFF\0h\0i", 6),
       "not UTF-8 at line 1, byte 1 (a UTF-16 big-endian byte order mark)"},
  };
  const Bytes old = bytesOf("old database\n");
  writeFile(dir.path("old.pdb"), old);
  for (const auto& c : cases) {
    writeFile(dir.path("bad.txt"), bytesOf(c.in));
    for (const char* option : {"--utf8", "--charset=windows-1250"}) {
      for (bool unwrap : {false, true}) {
        SCOPED_TRACE(std::string(c.label) + " " + option + (unwrap ? " --unwrap" : ""));
        std::vector<std::string> args = {option, "bad.txt", "old.pdb", "S"};
        if (unwrap) args.insert(args.begin(), "--unwrap");
        RunResult r = runQuillon(args, dir.root());
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.output, kBanner + "bad.txt: " + c.says + "\n");
        EXPECT_EQ(readFile(dir.path("old.pdb")), old);
        EXPECT_EQ(listFolder(dir.root()), (std::vector<std::string>{"bad.txt", "old.pdb"}));
      }
    }
  }
}

// Re-flowing: a line end stays (as LF) when the line before or after it is
// blank or the line after starts with a space or tab; any other becomes one
// space, with the spaces and tabs before it. The last line end stays.
TEST(TextOptions, UnwrapRules) {
  TempDir dir;
  const struct {
    const char* label;
    std::string in;
    std::string out;
  } cases[] = {
      {"paragraphs", "The quick brown  \r\nfox jumps.\r\n\r\nSecond para\rline two\n",
       "The quick brown fox jumps.\n\nSecond para line two\n"},
      {"an indented line keeps the line end before it", "line two\n  indented\nend\tof\t \nit",
       "line two\n  indented end\tof it"},
      {"a line of spaces is blank", "a\n   \nb\n\tc\nd \n", "a\n   \nb\n\tc d \n"},
      {"the last line end and the spaces before it stay", "a  \n", "a  \n"},
      {"lone CRs", "a\r\r\rb\rc\r", "a\n\n\nb c\n"},
      {"blank lines only", "\r\n\r\n\n", "\n\n\n"},
      {"no line end", "one line", "one line"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    writeFile(dir.path("in.txt"), bytesOf(c.in));
    // Width 0: the rule alone, without the test of a full line.
    RunResult r = runQuillon({"--unwrap=0", "in.txt", "out.pdb", "S"}, dir.root());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, savingMessages("out.pdb", "S", c.out.size()));
    EXPECT_EQ(readFile(dir.path("out.pdb")), expectedDatabase(c.out, "S"));
  }
}

// A book hard-wrapped at about 70 columns, with verse indented, and the
// same book as its paragraphs.
struct Wrapped {
  std::string wrapped;
  std::string flowed;
};

Wrapped hardWrappedBook() {
  const char* words[] = {"the", "Rabbit", "hurried", "by",    "and", "Alice",   "was", "beginning",
                         "to",  "get",    "very",    "tired", "of",  "sitting", "her", "sister"};
  Wrapped book;
  std::uint32_t seed = 7;
  auto next = [&seed](std::uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  for (int paragraph = 0; paragraph < 120; ++paragraph) {
    if (paragraph % 10 == 9) {
      // Verse: every line indented, every line end kept.
      for (int line = 0; line < 4; ++line) {
        const std::string verse = "    " + std::string(words[next(16)]) + " " + words[next(16)];
        book.wrapped += verse + "\r\n";
        book.flowed += verse + "\n";
      }
    } else {
      std::string line;
      const int count = 20 + static_cast<int>(next(60));
      for (int w = 0; w < count; ++w) {
        const std::string word = words[next(16)];
        if (!line.empty() && line.size() + 1 + word.size() > 70) {
          // Some wrapped lines keep trailing spaces or a tab.
          const char* trail[] = {"", "", " ", "  ", "\t"};
          book.wrapped += line + trail[next(5)] + "\r\n";
          book.flowed += line + " ";
          line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
      }
      book.wrapped += line + ".\r\n";
      book.flowed += line + ".\n";
    }
    book.wrapped += "\r\n";
    book.flowed += "\n";
  }
  return book;
}

TEST(TextOptions, UnwrapHardWrappedBook) {
  TempDir dir;
  const Wrapped book = hardWrappedBook();
  ASSERT_GT(book.flowed.size(), 3u * 4096);
  writeFile(dir.path("book.txt"), bytesOf(book.wrapped));
  RunResult r = runQuillon({"--unwrap", "book.txt", "book.pdb", "Book"}, dir.root());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, savingMessages("book.pdb", "Book", book.flowed.size()));
  EXPECT_EQ(readFile(dir.path("book.pdb")), expectedDatabase(book.flowed, "Book"));
}

// --utf8 first, then --unwrap: the en space of line 2 is a space of the
// set by then, so that line is blank and its line ends stay.
TEST(TextOptions, Utf8ThenUnwrap) {
  TempDir dir;
  const std::string in = kBom +
                         "\u201CCaf\u00E9  \r\nna\u00EFve\u201D \u2014\r\nthe end.\r\n"
                         "\u2002\r\n"
                         "  Indented \u2019tis\r\nso.\r\n";
  const std::string out =
      "\x93"
      "Caf\xE9 na\xEFve\x94 \x97 the end.\n"
      " \n"
      "  Indented \x92tis so.\n";
  writeFile(dir.path("in.txt"), bytesOf(in));
  RunResult r = runQuillon({"--utf8", "--unwrap=0", "in.txt", "out.pdb", "S"}, dir.root());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, savingMessages("out.pdb", "S", out.size()) + countLine(1, 4));
  EXPECT_EQ(readFile(dir.path("out.pdb")), expectedDatabase(out, "S"));
  ASSERT_EQ(runQuillon({"-d", "--utf8", "out.pdb", "back.txt"}, dir.root()).status, 0);
  EXPECT_EQ(
      asString(readFile(dir.path("back.txt"))),
      "\u201CCaf\u00E9 na\u00EFve\u201D \u2014 the end.\r\n \r\n  Indented \u2019tis so.\r\n");
}

// The size limit holds for the text the records take: a file past it
// whose re-flowed text fits is taken, a text that stays past it is not.
TEST(TextOptions, SizeLimitIsOnTheTransformedText) {
  TempDir dir;
  const Bytes old = bytesOf("old database\n");
  writeFile(dir.path("old.pdb"), old);
  // 134217728 bytes, one more than fit: zeros, which no option changes.
  writeFile(dir.path("zeros.txt"), {});
  std::filesystem::resize_file(dir.path("zeros.txt"), 32768ull * 4096);
  for (const char* option : {"--utf8", "--unwrap"}) {
    SCOPED_TRACE(option);
    RunResult r = runQuillon({option, "zeros.txt", "old.pdb", "S"}, dir.root());
    EXPECT_EQ(r.status, 4);
    EXPECT_NE(r.output.find("too large"), std::string::npos) << r.output;
    EXPECT_EQ(readFile(dir.path("old.pdb")), old);
  }
  std::filesystem::remove(dir.path("zeros.txt"));
  if (underSanitizer()) GTEST_SKIP() << "re-flowing 128 MiB is slow under a sanitizer";

  // "a" CR LF 44739243 times and a last "a": 134217730 bytes, re-flowed
  // to "a a a ... a", 1 + 2 * 44739243 bytes.
  {
    std::ofstream f(dir.path("wrapped.txt"), std::ios::binary);
    std::string chunk;
    for (int i = 0; i < 1 << 20; ++i) chunk += "a\r\n";
    std::size_t lines = 0;
    for (; lines + (1u << 20) <= 44739243u; lines += 1u << 20) f << chunk;
    for (; lines < 44739243u; ++lines) f << "a\r\n";
    f << "a";
  }
  ASSERT_EQ(std::filesystem::file_size(dir.path("wrapped.txt")), 134217730u);
  RunResult r = runQuillon({"--quiet", "--unwrap", "wrapped.txt", "old.pdb", "S"}, dir.root());
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "");
  const Bytes db = readFile(dir.path("old.pdb"));
  ASSERT_GT(db.size(), kHeaderSize);
  // Record 0 after the header and the list: the length and the count of
  // the re-flowed text's records.
  const std::uint32_t textLength = 1 + 2 * 44739243u;
  const std::uint32_t records = (textLength + 4095) / 4096;
  EXPECT_EQ(loadBE16(db.data() + kRecordCountOffset), records + 1);
  const std::size_t info = kHeaderSize + kEntrySize * (records + 1) + kGapSize;
  ASSERT_GT(db.size(), info + 10);
  EXPECT_EQ(loadBE32(db.data() + info + 4), textLength);
  EXPECT_EQ(loadBE16(db.data() + info + 8), records);
}

TEST(TextOptions, UnknownOrMultiByteCharsetIsRefused) {
  TempDir dir;
  writeFile(dir.path("in.txt"), bytesOf("text\n"));
  const Bytes old = bytesOf("old\n");
  writeFile(dir.path("old.pdb"), old);
  writeFile(dir.path("old.txt"), old);
  const std::string multiByte =
      ": not a single-byte character set; a handheld reads one byte per character\n";
  const struct {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"--charset=bogus", "in.txt", "old.pdb", "S"}, "--charset=bogus: unknown character set\n"},
      {{"--charset=bogus", "in.txt", "new.pdb", "S"}, "--charset=bogus: unknown character set\n"},
      {{"--charset=utf-8", "in.txt", "old.pdb", "S"}, "--charset=utf-8" + multiByte},
      {{"--charset=UTF-16", "in.txt", "new.pdb", "S"}, "--charset=UTF-16" + multiByte},
      {{"-d", "--charset=bogus", "old.pdb", "old.txt"}, "--charset=bogus: unknown character set\n"},
      {{"-d", "--charset=utf-8", "old.pdb", "new.txt"}, "--charset=utf-8" + multiByte},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    RunResult r = runQuillon(c.args, dir.root());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, kBanner + c.says);
  }
  EXPECT_EQ(listFolder(dir.root()), (std::vector<std::string>{"in.txt", "old.pdb", "old.txt"}));
  EXPECT_EQ(readFile(dir.path("old.pdb")), old);
  EXPECT_EQ(readFile(dir.path("old.txt")), old);
}

// The story name is converted like the text, then cut to 31 bytes; a cut
// is said right after the line that names the database, the name as
// stored (in UTF-8 again under --utf8).
TEST(TextOptions, StoryNameIsConvertedThenCut) {
  TempDir dir;
  writeFile(dir.path("in.txt"), bytesOf("hello\n"));
  const std::string x26(26, 'x');
  const struct {
    const char* label;
    std::string option;
    std::string name;
    std::string stored;  // the 32 bytes of the header's name field, without the zeros
    std::string cutLine;
  } cases[] = {
      {"accented", "--utf8", "Caf\u00E9", "Caf\xE9", ""},
      {"accented and long", "--utf8", "Caf\u00E9 " + x26 + "xxxx", "Caf\xE9 " + x26,
       "story name cut to 31 bytes: <Caf\u00E9 " + x26 + ">\n"},
      {"outside the set and long", "--utf8",
       "P\u0159\u00EDli\u0161 \u017Elu\u0165ou\u010Dk\u00FD k\u016F\u0148 \u00FAp\u011Bl "
       "\u010F\u00E1belsk\u00E9 \u00F3"
       "dy",
       "Pr\xEDli\x9A zlutouck\xFD kun \xFApel d\xE1"
       "bel",
       "story name cut to 31 bytes: <Pr\u00EDli\u0161 zlutouck\u00FD kun \u00FApel d\u00E1"
       "bel>\n"},
      // A name that fits but holds letters the set lacks: the stored form.
      {"outside the set", "--utf8", "\u017Dlu\u0165ou\u010Dk\u00FD", "Zlutouck\xFD",
       "story name stored as <Zlutouck\u00FD>\n"},
      {"Cyrillic under the default set", "--utf8", "\u0422\u0430\u0439\u043D\u0430", "?????",
       "story name stored as <?????"
       ">\n"},
      {"another set", "--charset=windows-1250", "\u017Dlu\u0165ou\u010Dk\u00FD k\u016F\u0148",
       "\x8Elu\x9Dou\xE8k\xFD k\xF9\xF2", ""},
      // Without --utf8 the name's bytes are stored as they are, and the cut
      // may fall inside a character.
      {"UTF-8 bytes kept", "", std::string(30, 'y') + "\u00E9", std::string(30, 'y') + "\xC3",
       "story name cut to 31 bytes: <" + std::string(30, 'y') + "\xC3>\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> args = {"in.txt", "out.pdb", c.name};
    if (!c.option.empty()) args.insert(args.begin(), c.option);
    RunResult r = runQuillon(args, dir.root());
    EXPECT_EQ(r.status, 0);
    std::string expected = savingMessages("out.pdb", c.name, 6);
    const std::string nameLine = "compressed\n";
    expected.insert(expected.find(nameLine) + nameLine.size(), c.cutLine);
    EXPECT_EQ(r.output, expected);
    const Bytes db = readFile(dir.path("out.pdb"));
    ASSERT_GE(db.size(), 32u);
    std::string field(db.begin(), db.begin() + 32);
    EXPECT_EQ(field, c.stored + std::string(32 - c.stored.size(), '\0'));
  }
}

// Reading, the progress lines show the name in UTF-8 under --utf8, its
// bytes as stored otherwise.
TEST(TextOptions, StoryNameIsReadBackInUtf8) {
  TempDir dir;
  writeFile(dir.path("in.txt"), bytesOf("hello\n"));
  ASSERT_EQ(runQuillon({"--utf8", "in.txt", "out.pdb", "Caf\u00E9"}, dir.root()).status, 0);
  RunResult r = runQuillon({"-d", "--utf8", "out.pdb", "back.txt"}, dir.root());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, kBanner + "\rreconverting Caf\u00E9: record 0 of 1");
  r = runQuillon({"-d", "out.pdb", "back.txt"}, dir.root());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, kBanner + "\rreconverting Caf\xE9: record 0 of 1");
}

}  // namespace
}  // namespace quillon::test
