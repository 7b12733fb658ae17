// The bookmark options of the program as a black box: what they refuse,
// the searches that must end, the limit of records, and that a database
// written without them is what it always was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/run_options.h"
#include "support/test_support.h"

namespace quillon::test {
namespace {

void write(const TempDir& dir, const std::string& name, const std::string& bytes) {
  writeFile(dir.path(name), bytesOf(bytes));
}

// The expression itself contains equals signs, so the word has to be split at the first one only.
// The list option takes the next word as its value, which must then not be counted among the three
// positionals.
TEST(BookmarkOptions, TheScanTakesTheirValuesInTheWordOrTheNext) {
  const char* argv[] = {"quillon",
                        "--bookmarks",
                        "--bookmark-lines=^== (.*)",
                        "--bookmark-list",
                        "list.txt",
                        "a.txt",
                        "a.pdb",
                        "A"};
  const ParsedCommandLine p = parseCommandLine(8, argv);
  EXPECT_EQ(p.action, CommandAction::run);
  EXPECT_TRUE(p.options.bookmarks);
  EXPECT_TRUE(p.options.bookmarkLines);
  EXPECT_EQ(p.options.bookmarkExpression, "^== (.*)");
  EXPECT_EQ(p.options.bookmarkList, "list.txt");
  EXPECT_EQ(p.positionals.size(), 3u);
  // An equals sign with nothing after it is refused by the scan itself, before any run starts.
  for (const char* empty : {"--bookmark-lines=", "--bookmark-list="}) {
    const char* bad[] = {"quillon", empty, "a.txt", "a.pdb", "A"};
    EXPECT_EQ(parseCommandLine(5, bad).action, CommandAction::badLongOption) << empty;
  }
}

// In three of the cases a.pdb is the output and in the two with -d it is the input. Its content
// must still be "old" after each of them, which shows that the refusal came before the output was
// opened for writing.
TEST(BookmarkOptions, RefusedBeforeAnyFileIsTouched) {
  TempDir dir;
  write(dir, "a.txt", "Chapter 1\n\ntext\n");
  write(dir, "a.pdb", "old");
  write(dir, "bad.list", "0\tOne\n12 Two\n");
  struct Case {
    std::vector<std::string> args;
    // Status 1 goes with a bad expression, a bad combination or a bad list, and 2 with a list file
    // that is not there.
    int status;
    const char* says;
  } cases[] = {
      {{"--bookmark-lines=a(b", "a.txt", "a.pdb", "A"},
       1,
       "--bookmark-lines: missing closing parenthesis at offset 3"},
      {{"-d", "--bookmarks", "a.pdb", "b.txt"}, 1, "--bookmarks cannot be used with -d"},
      {{"-d", "--bookmark-lines=x", "a.pdb", "b.txt"},
       1,
       "--bookmark-lines cannot be used with -d"},
      {{"--bookmark-list=bad.list", "a.txt", "a.pdb", "A"},
       1,
       "bad.list: line 2 is not OFFSET<TAB>NAME"},
      {{"--bookmark-list=missing.list", "a.txt", "a.pdb", "A"}, 2, "missing.list"},
  };
  for (const Case& c : cases) {
    const RunResult r = runQuillon(c.args, dir.root());
    EXPECT_EQ(r.status, c.status) << c.args[0] << "\n" << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    EXPECT_EQ(readFile(dir.path("a.pdb")), bytesOf("old")) << c.args[0];
  }
}

TEST(BookmarkOptions, ListOffsetsPastTheTextAreLeftOutWithAMessage) {
  TempDir dir;
  write(dir, "a.txt", "One\r\nTwo\r\n");
  write(dir, "a.list", "5\tTwo\n10\tPast the end\n999\tFar\n");
  const RunResult r = runQuillon({"--bookmark-list=a.list", "a.txt", "a.pdb", "A"}, dir.root());
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("2 bookmarks of the list lie past the end of the text and were left out "
                          "(the first on line 2)"),
            std::string::npos)
      << r.output;
  const RunResult info = runQuillon({"--info", "a.pdb"}, dir.root());
  // Two starts at byte 5 as given and at 4 as stored, because the CR of the first line is dropped.
  EXPECT_NE(info.output.find("  bookmarks       1:\n    at 4           <Two>\n"), std::string::npos)
      << info.output;
}

// Unlike a bad expression, this one compiles and fails only while the text is being matched. The
// old database must survive that later failure as well.
TEST(BookmarkOptions, AnExpressionThatBacktracksEndsWithAClearMessage) {
  TempDir dir;
  write(dir, "a.txt", "first line\n" + std::string(10000, 'a') + "b\nlast\n");
  write(dir, "a.pdb", "old");
  const RunResult r = runQuillon({"--bookmark-lines=(a+)+$", "a.txt", "a.pdb", "A"}, dir.root());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("the expression of --bookmark-lines gave up on line 2: match limit "
                          "exceeded"),
            std::string::npos)
      << r.output;
  EXPECT_EQ(readFile(dir.path("a.pdb")), bytesOf("old"));
}

TEST(BookmarkOptions, EveryLineMarkedUpToTheRoomTheRestCounted) {
  TempDir dir;
  // 70,000 short lines in 96 records: room for 65,438 bookmarks.
  std::string text;
  // Each line is 3 bytes with its line end, 210,000 bytes in all. Only ten different names occur,
  // so nearly all the bookmarks repeat an earlier name.
  for (int k = 0; k < 70000; ++k) text += "l" + std::to_string(k % 10) + "\n";
  write(dir, "a.txt", text);
  const RunResult r = runQuillon({"--bookmark-lines=.", "a.txt", "a.pdb", "A"}, dir.root());
  EXPECT_EQ(r.status, 0) << r.output;
  // Rounded up to whole records of 4096 bytes: 210,000 bytes take 52.
  const std::size_t n = (text.size() + 4095) / 4096;
  // One record goes to the header and n to the text, out of the 65,535 that a 16-bit count can
  // hold. That leaves room for 65,482 bookmarks, so 4,518 are left out.
  const std::size_t room = 65535 - 1 - n;
  EXPECT_NE(r.output.find(std::to_string(70000 - room) +
                          " bookmarks left out: the database has room for " + std::to_string(room)),
            std::string::npos)
      << r.output;
  const Bytes db = readFile(dir.path("a.pdb"));
  // The header of a Palm database is 78 bytes long, and its last two bytes hold the number of
  // records, high byte first. The full count shows that the room was used to the last record.
  ASSERT_GE(db.size(), 78u);
  EXPECT_EQ((db[76] << 8) | db[77], 65535);
}

// Compares two databases of one text, made without and with --bookmarks, then reads the marked one
// back in three ways: with a list, with --info, and with neither.
TEST(BookmarkOptions, WithoutThemTheDatabaseIsUnchanged) {
  TempDir dir;
  write(dir, "a.txt", "Chapter 1\n\nSome text.\n\nChapter 2\n\nMore text.\n");
  RunResult r = runQuillon({"a.txt", "plain.pdb", "A"}, dir.root());
  ASSERT_EQ(r.status, 0);
  r = runQuillon({"--bookmarks", "a.txt", "marked.pdb", "A"}, dir.root());
  ASSERT_EQ(r.status, 0) << r.output;
  const Bytes plain = readFile(dir.path("plain.pdb"));
  const Bytes marked = readFile(dir.path("marked.pdb"));
  // Two more entries in the list and two records of 20 bytes after the
  // text; the list counts bytes of the text as -d writes it (CR LF).
  EXPECT_EQ(marked.size(), plain.size() + 2 * (8 + 20));
  r = runQuillon({"-d", "--bookmark-list=b.list", "marked.pdb", "b.txt"}, dir.root());
  ASSERT_EQ(r.status, 0) << r.output;
  // Chapter 2 starts at byte 23 of the stored text. Four line ends come before it and each gains a
  // CR when written, so the list says 27.
  EXPECT_EQ(readFile(dir.path("b.list")), bytesOf("0\t1\n27\t2\n"));
  // When the list is asked for, the bookmark records are accounted for and the message about
  // records left out must not appear.
  EXPECT_EQ(r.output.find("left out"), std::string::npos) << r.output;
  // --info names them with their offsets in the text as stored.
  r = runQuillon({"--info", "marked.pdb"}, dir.root());
  EXPECT_NE(r.output.find("  bookmarks       2:\n    at 0           <1>\n    at 23          <2>\n"),
            std::string::npos)
      << r.output;
  // Without the list, -d says the records after the text were left out.
  r = runQuillon({"-d", "marked.pdb", "c.txt"}, dir.root());
  EXPECT_NE(r.output.find("2 records after the text were left out"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace quillon::test
