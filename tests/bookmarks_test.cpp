// Bookmarks in the library: the record, the names, the chapters found in
// excerpts kept under tests/fixtures/chapters, the lines of a pattern, a
// list and where its offsets go.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bookmarks/bookmark.h"
#include "bookmarks/bookmark_list.h"
#include "bookmarks/chapters.h"
#include "bookmarks/line_pattern.h"
#include "bookmarks/offset_map.h"
#include "record/text.h"
#include "support/test_support.h"
#include "text/text_transform.h"

namespace quillon {
namespace {

using test::Bytes;

// EXPECT reports an unknown name as a failure but does not stop the test; the pointer is then
// returned as the lookup left it.
const Charset* set(const char* name) {
  const Charset* found = nullptr;
  EXPECT_EQ(findCharset(name, found), CharsetLookup::found) << name;
  return found;
}

// The tests write their text in UTF-8; this turns it into the bytes a database in the given set
// would hold.
std::string inSet(const std::string& utf8, const Charset* s) {
  const std::vector<std::uint8_t> b = nameToCharset(utf8, *s);
  return std::string(b.begin(), b.end());
}

TEST(BookmarkRecord, NameSixteenBytesNulPaddedThenBigEndianOffset) {
  Bookmark mark;
  // Four different bytes, so a swapped order would show. The name has 9 bytes and is followed by 7
  // NULs to fill its 16.
  mark.offset = 0x01020304;
  mark.name = "Chapter 1";
  const auto record = serializeBookmark(mark);
  EXPECT_EQ(test::hexOf(Bytes(record.begin(), record.end())),
            test::hexOf(test::hex("43 68 61 70 74 65 72 20 31 00 00 00 00 00 00 00 01 02 03 04")));
}

// A record counts as a bookmark only if it is exactly 20 bytes long, its name is not empty and has
// no control byte, and its offset lies inside the text. With 6 bytes of text, offset 5 is accepted
// and 6 is not.
TEST(BookmarkRecord, ReadBackOnlyWhatIsABookmark) {
  struct Case {
    const char* label;
    std::string hex;
    std::uint64_t textLength;
    bool isBookmark;
  } cases[] = {
      {"a bookmark", "41 42 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 05", 6, true},
      {"sixteen bytes of name, no NUL",
       "41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 00 00 00 00", 1, true},
      {"offset at the end of the text",
       "41 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 06", 6, false},
      {"empty name", "00 41 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", 6, false},
      {"control byte", "41 09 42 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", 6, false},
      {"19 bytes", "41 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", 6, false},
      {"21 bytes", "41 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", 6, false},
  };
  for (const Case& c : cases) {
    const Bytes record = test::hex(c.hex);
    Bookmark mark;
    EXPECT_EQ(readBookmark(record.data(), record.size(), c.textLength, mark), c.isBookmark)
        << c.label;
  }
}

// The order of the steps shows in the results: whitespace is folded first, then the name is cut to
// 15 bytes, then a space left at the end is trimmed. "Chapter 11712. The" is cut after the space
// at byte 15 and ends up with 14 bytes.
TEST(BookmarkName, FoldedTrimmedAndCutOnACharacterOfTheSet) {
  struct Case {
    const char* label;
    const char* set;  // "" for a text stored as given
    std::string in;
    std::string out;
  } cases[] = {
      {"whitespace folded", "palm-latin", "  Chapter\t\t1 \r\n", "Chapter 1"},
      {"control bytes are spaces", "palm-latin",
       "A\x01\x02"
       "B",
       "A B"},
      {"no-break space folded, a byte without a character dropped", "palm-latin",
       "A\xA0\xA0"
       "B\x81"
       "C",
       "A BC"},
      {"cut at 15 bytes", "palm-latin", "Chapter 117. The Fifth of October", "Chapter 117. Th"},
      {"a space at the cut trimmed", "palm-latin", "Chapter 11712. The", "Chapter 11712."},
      // Windows-1251 letters are bytes C0..FF, which look like UTF-8 lead
      // bytes: the cut still falls after byte 15.
      {"single-byte Cyrillic", "windows-1251",
       "\xC3\xEB\xE0\xE2\xE0 \xEF\xE5\xF0\xE2\xE0\xFF \xF7\xE0\xF1\xF2\xFC",
       "\xC3\xEB\xE0\xE2\xE0 \xEF\xE5\xF0\xE2\xE0\xFF \xF7\xE0"},
      // As given, UTF-8 stays whole: 15 bytes would cut the eighth letter.
      {"UTF-8 as given", "", "Глава первая: начало", "Глава пе"},
      {"UTF-8 as given, a cut inside a letter", "", "Глава 12 первая", "Глава 12"},
      {"not UTF-8 as given: bytes", "",
       "\xC3\xC3\xC3\xC3\xC3\xC3\xC3\xC3\xC3\xC3\xC3\xC3\xC3\xC3\xC3\xC3",
       "\xC3\xC3\xC3\xC3\xC3\xC3\xC3\xC3\xC3\xC3\xC3\xC3\xC3\xC3\xC3"},
  };
  for (const Case& c : cases) {
    // Without a set the cut must not split a UTF-8 letter. In "Глава 12 первая" the first 14 bytes
    // end with a space and the next letter would need bytes 15 and 16, so it is dropped, the space
    // is trimmed and 13 bytes remain.
    const Charset* s = c.set[0] ? set(c.set) : nullptr;
    const std::string name = bookmarkName(c.in, s);
    EXPECT_EQ(name, c.out) << c.label;
    EXPECT_LE(name.size(), kBookmarkNameMost) << c.label;
  }
}

TEST(BookmarkTidy, SortedByOffsetUniqueNamesAndTheRoom) {
  std::vector<Bookmark> marks = {{30, "Chapter I"},       {10, "Chapter I"},
                                 {20, "Chapter I"},       {40, "Chapter 117. Th"},
                                 {50, "Chapter 117. Th"}, {60, "Last"}};
  // Room for 5 of the 6 marks, so the one with the highest offset goes.
  const BookmarkTidy tidy = tidyBookmarks(marks, 5, &palmLatin());
  ASSERT_EQ(marks.size(), 5u);
  // A suffix must fit into the 15 bytes too. "Chapter 117. Th" is full, so it is cut to 13 bytes,
  // loses the space at its end, and becomes "Chapter 117.~2" with 14.
  const std::vector<std::string> names = {"Chapter I", "Chapter I~2", "Chapter I~3",
                                          "Chapter 117. Th", "Chapter 117.~2"};
  for (std::size_t k = 0; k < marks.size(); ++k) {
    EXPECT_EQ(marks[k].offset, 10u * (k + 1));
    EXPECT_EQ(marks[k].name, names[k]);
  }
  EXPECT_EQ(tidy.renamed, 3u);
  EXPECT_EQ(tidy.leftOut, 1u);
  EXPECT_EQ(tidyMessages(tidy),
            "3 bookmark names repeated one before, so a suffix tells them apart (<Chapter I~2>)\n"
            "1 bookmark left out: the database has room for 5 beside its text\n");
  // The room is 65,535 records less one for the header and less those of the text: 65,534 with no
  // text records, and nothing left at 65,534 of them.
  EXPECT_EQ(bookmarkRoom(0), 65534u);
  EXPECT_EQ(bookmarkRoom(32768), 32766u);
  EXPECT_EQ(bookmarkRoom(65534), 0u);
}

// The chapters of a stored text, fed in pieces of the size given.
std::vector<Bookmark> chaptersOf(const std::string& stored, const Charset* s, std::size_t piece) {
  // The finder keeps state from one piece to the next, so one finder takes the whole text, in
  // order, and finish comes once after the last piece. The piece size must not be 0, or the loop
  // would not advance.
  ChapterFinder finder(s);
  const auto* p = reinterpret_cast<const std::uint8_t*>(stored.data());
  for (std::size_t at = 0; at < stored.size(); at += piece) {
    // The last argument is where this piece starts in the whole text; the offsets of the marks are
    // counted from there.
    finder.feed(p + at, std::min(piece, stored.size() - at), static_cast<std::uint32_t>(at));
  }
  std::vector<Bookmark> marks = finder.finish(kMostRecords);
  // The finder's names may repeat, and this pass makes them unique, so callers see the names as
  // they would be stored.
  tidyBookmarks(marks, kMostRecords, s);
  return marks;
}

std::string storedText(const Bytes& raw) {
  Bytes clean(raw.size());
  // Cleaning may shorten the text but must not lengthen it, since the buffer is only as large as
  // the input. The call returns the number of bytes kept, and resize then drops the rest.
  clean.resize(cleanTextBlock(raw.data(), raw.size(), clean.data()));
  return std::string(clean.begin(), clean.end());
}

// Each fixture's .expected file: a line per bookmark, NAME<TAB>the start
// of the heading line it is at.
TEST(ChapterFinder, FindsTheHeadingsOfTheExcerpts) {
  for (const char* name : {"contents_then_chapters", "roman_alone", "two_divisions"}) {
    const std::string base = test::sourcePath(std::string("tests/fixtures/chapters/") + name);
    const std::string stored = storedText(test::readFile(base + ".txt"));
    const Bytes expectedBytes = test::readFile(base + ".expected");
    std::vector<std::pair<std::string, std::string>> expected;
    std::string all(expectedBytes.begin(), expectedBytes.end());
    for (std::size_t at = 0; at < all.size();) {
      std::size_t end = all.find('\n', at);
      // The loop steps past the LF it finds, so the last line of the .expected file needs one too.
      const std::string line = all.substr(at, end - at);
      at = end + 1;
      const std::size_t tab = line.find('\t');
      expected.emplace_back(line.substr(0, tab), line.substr(tab + 1));
    }
    // The pieces of 7 and of 1 put breaks inside words and between a line and its line end. The
    // result has to be the same as with one large piece.
    for (std::size_t piece : {std::size_t{4096}, std::size_t{7}, std::size_t{1}}) {
      const std::vector<Bookmark> marks = chaptersOf(stored, &palmLatin(), piece);
      ASSERT_EQ(marks.size(), expected.size()) << name << ", pieces of " << piece;
      for (std::size_t k = 0; k < marks.size(); ++k) {
        EXPECT_EQ(marks[k].name, expected[k].first) << name << " " << k;
        // A bookmark points at the start of a line: either the start of the text or the byte after
        // an LF.
        EXPECT_TRUE(marks[k].offset == 0 || stored[marks[k].offset - 1] == '\n');
        // Names alone could come from the contents list, so the text at the offset is compared
        // with the expected start of the heading as well.
        EXPECT_EQ(stored.substr(marks[k].offset, expected[k].second.size()), expected[k].second)
            << name << " " << k;
      }
    }
  }
}

// The division word and the mark after the number are left out of the name: "Chapter Two: The
// Road" gives "Two The Road". A heading that is only a word, such as Epilogue, keeps it. The Greek
// pair differs in an accent, and both spellings must be recognised.
TEST(ChapterFinder, TheDivisionWordsOfEachLanguage) {
  struct Case {
    const char* set;
    const char* first;  // two headings of one division word, UTF-8
    const char* second;
    const char* name;  // of the second, UTF-8
  } cases[] = {
      {"palm-latin", "Chapter One", "Chapter Two: The Road", "Two The Road"},
      {"palm-latin", "CHAPITRE PREMIER", "CHAPITRE II. La route", "II La route"},
      {"palm-latin", "Kapitel 1", "Kapitel 2. Der Weg", "2 Der Weg"},
      {"palm-latin", "CAPÍTULO PRIMERO", "CAPÍTULO II", "II"},
      {"palm-latin", "Capitolo I", "Capitolo II - La strada", "II La strada"},
      {"palm-latin", "Capítulo 1", "Capítulo 2", "2"},
      {"palm-latin", "Hoofdstuk 1", "Hoofdstuk 2", "2"},
      {"windows-1250", "Rozdział I", "Rozdział II. Droga", "II Droga"},
      {"iso-8859-2", "Kapitola 1", "Kapitola 2", "2"},
      {"windows-1251", "Глава первая", "Глава вторая", "вторая"},
      {"koi8-r", "ГЛАВА I", "ГЛАВА II. Дорога", "II Дорога"},
      {"iso-8859-7", "ΚΕΦΑΛΑΙΟ 1", "ΚΕΦΆΛΑΙΟ 2", "2"},
      {"windows-1254", "Bölüm 1", "Bölüm 2", "2"},
      {"palm-latin", "Preface", "Epilogue", "Epilogue"},
      {"palm-latin", "ACT I", "ACT II", "II"},
  };
  for (const Case& c : cases) {
    const Charset* s = set(c.set);
    // The blank lines set the heading apart, and two lines of prose follow, so the headings do not
    // read as entries of a contents list.
    const std::string prose =
        "\n\nThe text of the division, a paragraph that runs on past a line of its own\n"
        "and ends here.\n\n";
    const std::string stored =
        inSet(std::string("Opening words.\n\n") + c.first + prose + c.second + prose, s);
    const std::vector<Bookmark> marks = chaptersOf(stored, s, 4096);
    ASSERT_EQ(marks.size(), 2u) << c.first;
    // The expected name goes through the same conversion and cut as a real one, so the table can
    // be written in full and in UTF-8.
    EXPECT_EQ(marks[1].name, bookmarkName(inSet(c.name, s), s)) << c.first;
  }
}

// Four lines begin with "Chapter". The first is inside a paragraph, the second opens a paragraph
// that runs on, and the third stands before the start marker, which leaves the last.
TEST(ChapterFinder, NoHeadingInsideAParagraphOrBeforeTheStart) {
  const std::string stored =
      "As he said in\nChapter 3 of his book, the sea was wide.\n\n"
      "Chapter 3 of his book was about the sea and the sky and all of it\n"
      "and went on.\n\n"
      "Chapter 1\n\nbefore the start marker\n\n"
      "*** START OF THE BOOK ***\n\n"
      "Chapter 1\n\nThe text.\n";
  const std::vector<Bookmark> marks = chaptersOf(stored, &palmLatin(), 4096);
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(stored.substr(marks[0].offset, 9), "Chapter 1");
  // The heading before the marker has the same words, so only the offset tells which of the two
  // was marked.
  EXPECT_GT(marks[0].offset, stored.find("*** START"));
}

// Introduction stands once as an entry and once as a heading. The long indented entry must not be
// taken for the prose that ends the list, or the wrong one could be marked.
TEST(ChapterFinder, AContentsListOfAnyLengthUpToItsFirstParagraph) {
  const std::string stored =
      "CONTENTS\n\nIntroduction\n\nThe Voyage Out\n\n"
      "   Part the Second, with an entry long enough to look like prose\n\n"
      "Introduction\n\nThis is where the introduction really begins, with a long sentence.\n";
  for (std::size_t piece : {std::size_t{4096}, std::size_t{3}}) {
    const std::vector<Bookmark> marks = chaptersOf(stored, &palmLatin(), piece);
    ASSERT_EQ(marks.size(), 1u);
    // The search from the end finds the heading, since the paragraph below it writes the word with
    // a small letter.
    EXPECT_EQ(marks[0].offset, stored.rfind("Introduction"));
    EXPECT_EQ(marks[0].name, "Introduction");
  }
}

TEST(LinePattern, MarksTheLinesItMatchesNamedByTheFirstGroup) {
  LinePatternFault fault;
  auto pattern = LinePattern::compile("^== (.*) ==$", nullptr, fault);
  ASSERT_TRUE(pattern) << fault.message;
  // The first line takes 10 bytes and the second 5, so Two is at 15. The CR before its line end
  // must be kept from the expression, or $ would not match there. The last line has no line end
  // and fails at ^.
  const std::string text = "== One ==\ntext\n== Two ==\r\n==  ==\nlast == x ==";
  pattern->feed(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), 0);
  const std::vector<Bookmark> marks = pattern->finish(100);
  ASSERT_EQ(marks.size(), 3u);
  EXPECT_EQ(marks[0].offset, 0u);
  EXPECT_EQ(marks[0].name, "One");
  EXPECT_EQ(marks[1].offset, 15u);
  EXPECT_EQ(marks[1].name, "Two");
  // An empty group: the line names it.
  EXPECT_EQ(marks[2].name, "== ==");
}

TEST(LinePattern, TheRoomAndWhatIsLeftOut) {
  LinePatternFault fault;
  auto pattern = LinePattern::compile(".", nullptr, fault);
  ASSERT_TRUE(pattern);
  std::string text;
  for (int k = 0; k < 100; ++k) text += "line " + std::to_string(k) + "\n";
  // The lines have 7 or 8 bytes and the pieces 5, so no line arrives whole in one piece and the
  // matcher has to join them.
  for (std::size_t at = 0; at < text.size(); at += 5) {
    pattern->feed(reinterpret_cast<const std::uint8_t*>(text.data()) + at,
                  std::min<std::size_t>(5, text.size() - at), static_cast<std::uint32_t>(at));
  }
  // The limit is given at the end and keeps the first ten lines of the text; the other 90 are only
  // counted.
  const std::vector<Bookmark> marks = pattern->finish(10);
  ASSERT_EQ(marks.size(), 10u);
  EXPECT_EQ(marks[9].name, "line 9");
  EXPECT_EQ(pattern->leftOut(), 90u);
}

// Two kinds of failure: compile returns nothing and fills the fault, while an expression that
// backtracks too much compiles and reports through failure() after the text was fed. The Cyrillic
// one is 15 bytes as typed but 10 in the set, so offset 15 shows which are counted.
TEST(LinePattern, BadExpressionsAndOnesThatWouldNotEnd) {
  struct Case {
    const char* expression;
    const char* set;
    const char* message;
    std::size_t offset;
  } cases[] = {
      {"a(b", "", "missing closing parenthesis", 3},
      {"[z-a]", "", "range out of order in character class", 3},
      // Positions count bytes of the expression as typed (UTF-8).
      {"Глава (\\d+", "windows-1251", "missing closing parenthesis", 15},
      {"章 (\\d+)", "windows-1251", "a character the handheld's set lacks", 0},
  };
  for (const Case& c : cases) {
    LinePatternFault fault;
    EXPECT_FALSE(LinePattern::compile(c.expression, c.set[0] ? set(c.set) : nullptr, fault));
    EXPECT_EQ(fault.message, c.message) << c.expression;
    EXPECT_EQ(fault.offset, c.offset) << c.expression;
  }
  LinePatternFault fault;
  auto pattern = LinePattern::compile("(a+)+$", nullptr, fault);
  ASSERT_TRUE(pattern);
  const std::string line = "first\n" + std::string(10000, 'a') + "b\n";
  pattern->feed(reinterpret_cast<const std::uint8_t*>(line.data()), line.size(), 0);
  // The marks are not looked at. Finishing comes before failure() is read, so a line still held
  // back would have been matched too.
  pattern->finish(10);
  EXPECT_NE(pattern->failure().find("gave up on line 2: match limit exceeded"), std::string::npos)
      << pattern->failure();
}

TEST(LinePattern, LettersOfTheSetMatchTheStoredBytes) {
  LinePatternFault fault;
  auto pattern = LinePattern::compile("^Глава (\\w+)", set("windows-1251"), fault);
  ASSERT_TRUE(pattern) << fault.message;
  // Six letters and a line end take 7 bytes in this set, where UTF-8 would take 13. The last line
  // starts with a small letter and must not match.
  const std::string text = inSet("Пролог\nГлава 12\nглава 3\n", set("windows-1251"));
  pattern->feed(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), 0);
  const std::vector<Bookmark> marks = pattern->finish(10);
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks[0].name, "12");
  EXPECT_EQ(marks[0].offset, 7u);
}

// A CR before the line end, an empty line and a last line without LF are accepted. Refused are a
// missing tab, an empty offset or name, a sign, a letter, and a number of 13 digits.
TEST(BookmarkList, BadLinesAreNamed) {
  struct Case {
    std::string list;
    std::size_t badLine;  // 0: none
  } cases[] = {
      {"0\tOne\n12\tTwo\r\n\n40\tThree", 0},
      {"0\tOne\n12 Two\n", 2},
      {"\tOne\n", 1},
      {"12\t\n", 1},
      {"x1\tOne\n", 1},
      {"-1\tOne\n", 1},
      {"1234567890123\tOne\n", 1},
      {"1\tOne\n2\tTwo\n3\n", 3},
  };
  for (const Case& c : cases) {
    std::vector<ListedBookmark> marks;
    // Starts at a value that is in no case expected, so the parser has to set it on success as
    // well, to 0.
    std::size_t bad = 99;
    EXPECT_EQ(parseBookmarkList(c.list, marks, bad), c.badLine == 0) << c.list;
    EXPECT_EQ(bad, c.badLine) << c.list;
  }
  std::vector<ListedBookmark> marks;
  std::size_t bad = 0;
  ASSERT_TRUE(parseBookmarkList("0\tOne\n12\tTwo\r\n\n40\tThree", marks, bad));
  ASSERT_EQ(marks.size(), 3u);
  EXPECT_EQ(marks[1].offset, 12u);
  EXPECT_EQ(marks[1].name, "Two");
  // The empty third line makes no bookmark but still counts, so messages can give the line as an
  // editor shows it.
  EXPECT_EQ(marks[2].line, 4u);
}

// The stored text a writer run makes of raw, and where each of the given
// offsets lands by the mapper; fed in pieces of the size given.
struct Mapped {
  std::string stored;
  std::vector<std::uint64_t> offsets;
};
// Two separate ways through the same text: the transform and the cleaning make the stored bytes,
// and the mapper works out only where the offsets go. The tests hold one against the other.
Mapped mapThrough(const std::string& raw, const TextOptions& options,
                  const std::vector<std::uint64_t>& given, std::size_t piece) {
  TextTransform transform(options);
  std::vector<std::uint8_t> out;
  transform.feed(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size(), out);
  transform.finish(out);
  Mapped m;
  m.stored = storedText(Bytes(out.begin(), out.end()));
  OffsetMapper mapper(options, true, given);
  for (std::size_t at = 0; at < raw.size(); at += piece) {
    mapper.feed(reinterpret_cast<const std::uint8_t*>(raw.data()) + at,
                std::min(piece, raw.size() - at));
  }
  mapper.finish();
  // The answers come in the order the offsets were given in, not sorted; the test below depends on
  // it when it passes them reversed.
  m.offsets = mapper.stored();
  return m;
}

// Offsets at the start of every line that starts with a word: the stored
// text has the same word there.
TEST(OffsetMapper, LineStartsLandOnTheirWords) {
  TextOptions plain;
  TextOptions utf8;
  utf8.utf8 = true;
  TextOptions unwrap;
  unwrap.unwrap = true;
  // Copied after utf8 was switched on, so this one has UTF-8, re-flow and a width of 30.
  TextOptions both = utf8;
  both.unwrap = true;
  both.unwrapWidth = 30;
  struct Case {
    const char* label;
    std::string raw;
    TextOptions options;
  } cases[] = {
      {"CR LF and control bytes", "Alpha one\r\nBeta \x01two\r\n\r\nGamma\rDelta\r\n", plain},
      {"UTF-8 with a byte order mark and marks",
       "\xEF\xBB\xBF"
       "Caf\xC3\xA9 au lait\r\nPlain words\r\nZed nai\xCC\x88ve cafe\xCC\x81\nZebra \xE2\x80\x94 "
       "done\n",
       utf8},
      {"re-flow with trailing blanks",
       "Alpha beta gamma   \r\nDelta epsilon\t \nZeta\n\n  Indented line\nEta theta\n", unwrap},
      {"UTF-8 and re-flow at a width",
       "Ångström was a man of\nscience and of letters who\nwrote a great deal.\n\nNext\npara\n",
       both},
  };
  for (const Case& c : cases) {
    std::vector<std::uint64_t> given;
    std::vector<std::string> words;
    for (std::size_t at = 0; at < c.raw.size();) {
      std::size_t word = at;
      while (word < c.raw.size() && c.raw[word] == ' ') ++word;
      std::size_t end = word;
      while (end < c.raw.size() && std::isalpha(static_cast<unsigned char>(c.raw[end]))) ++end;
      // Lines without three plain letters at the start are passed over, such as empty ones, or one
      // that opens with a byte order mark or an accented letter.
      if (end - word >= 3) {
        // The offset is that of the line, not of the word, so an indented line is given by its
        // first blank.
        given.push_back(at);
        words.push_back(c.raw.substr(word, end - word));
      }
      const std::size_t next = c.raw.find_first_of("\r\n", at);
      if (next == std::string::npos) break;
      at = next + 1;
      // CR LF is one line end; a CR or an LF alone also ends a line.
      if (c.raw[next] == '\r' && at < c.raw.size() && c.raw[at] == '\n') ++at;
    }
    ASSERT_GE(given.size(), 3u) << c.label;
    // In reverse order too: the mapper sorts them.
    std::vector<std::uint64_t> reversed(given.rbegin(), given.rend());
    // Pieces of 1 byte separate CR from LF and the bytes of a UTF-8 letter from one another, so
    // the mapper has to carry both over.
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{4096}}) {
      const Mapped m = mapThrough(c.raw, c.options, reversed, piece);
      for (std::size_t k = 0; k < given.size(); ++k) {
        // Undoes the reversal: with 4 offsets, the answer for the first is at index 3.
        const std::uint64_t at = m.offsets[given.size() - 1 - k];
        std::size_t word = static_cast<std::size_t>(at);
        while (word < m.stored.size() && m.stored[word] == ' ') ++word;
        EXPECT_EQ(m.stored.substr(word, words[k].size()), words[k])
            << c.label << ": " << words[k] << " pieces of " << piece;
      }
    }
  }
}

// The text and list that -d writes give back the stored offsets.
TEST(WrittenOffsets, TheListOfADecodedTextMapsBack) {
  const Charset* s = set("windows-1252");
  // As stored by this program: LF alone ends a line.
  const std::string stored = "Caf\xE9\nline\nmore\n\nend\xE9\n";
  // The starts of the five lines, with the empty one at 15.
  const std::vector<std::uint32_t> offsets = {0, 5, 10, 15, 16};
  for (const bool utf8 : {false, true}) {
    for (const bool lf : {false, true}) {
      WrittenOffsets written(false, lf, utf8 ? s : nullptr, offsets);
      // The first piece ends after "li" in the second line. No position is passed, so the object
      // counts the bytes itself.
      written.feed(reinterpret_cast<const std::uint8_t*>(stored.data()), 7);
      written.feed(reinterpret_cast<const std::uint8_t*>(stored.data()) + 7, stored.size() - 7);
      // With UTF-8 and CR LF, offset 16 becomes 21: four line ends before it gain a CR and the
      // accented letter gains a byte. With UTF-8 and LF alone it becomes 17.
      const std::vector<std::uint64_t> at = written.finish();
      // The text as -d writes it.
      Bytes text(2 * stored.size());
      const auto* p = reinterpret_cast<const std::uint8_t*>(stored.data());
      text.resize(lf ? crLfToLfBlock(p, stored.size(), text.data())
                     : expandLineEndsBlock(p, stored.size(), text.data()));
      std::vector<std::uint8_t> out;
      if (utf8) charsetToUtf8(*s, text.data(), text.size(), out);
      const std::string written_text =
          utf8 ? std::string(out.begin(), out.end()) : std::string(text.begin(), text.end());
      TextOptions options;
      options.utf8 = utf8;
      options.charset = s;
      // The written text and its offsets now go in as a new text with a list. Getting the first
      // offsets back shows that the two mappings undo each other in all four combinations.
      OffsetMapper back(options, true, std::vector<std::uint64_t>(at.begin(), at.end()));
      back.feed(reinterpret_cast<const std::uint8_t*>(written_text.data()), written_text.size());
      back.finish();
      for (std::size_t k = 0; k < offsets.size(); ++k) {
        EXPECT_EQ(back.stored()[k], offsets[k]) << "utf8 " << utf8 << " lf " << lf << " " << k;
      }
    }
  }
}

}  // namespace
}  // namespace quillon
