// Bookmarks through the C interface, against the program: the same
// database for the same rules, the bookmarks read back at their places in
// the text given back, and the refusals of an expression.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillon.h"
#include "support/test_support.h"

namespace quillon::test {
namespace {

// Holds its own copies of what one conversion gave back, so the buffers of the C interface can be
// freed before a test looks at the result.
struct Whole {
  int result = 0;
  Bytes out;
  std::vector<std::pair<std::size_t, std::string>> bookmarks;
  std::string messages;
};

// The result code is kept, not checked here, so a test of a refusal can read the code and the
// messages too. The report has to be initialised before the call fills it.
Whole convert(bool decode, const Bytes& in, const quillon_options& options) {
  unsigned char* out = nullptr;
  std::size_t size = 0;
  quillon_report report;
  quillon_report_init(&report);
  Whole w;
  w.result = decode
                 ? quillon_database_to_text(in.data(), in.size(), &options, &out, &size, &report)
                 : quillon_text_to_database(in.data(), in.size(), &options, &out, &size, &report);
  if (out) w.out.assign(out, out + size);
  for (std::size_t k = 0; k < report.bookmark_count; ++k) {
    w.bookmarks.emplace_back(report.bookmarks[k].offset, report.bookmarks[k].name);
  }
  if (report.messages) w.messages = report.messages;
  // The frees come last because w copies the bytes, names and messages out of these buffers first.
  quillon_free(out);
  quillon_free(report.messages);
  quillon_free(report.bookmarks);
  return w;
}

// The three heading lines stand twice: as entries under CONTENTS, then each over its own
// paragraph. Finding chapters gives 3 bookmarks, while a pattern on the lines gives 6.
const std::string kBook =
    "A BOOK\r\n\r\nCONTENTS\r\n\r\nChapter 1. Caf\xC3\xA9\r\nChapter 2. Road\r\nChapter 3. "
    "End\r\n\r\n"
    "Chapter 1. Caf\xC3\xA9\r\n\r\nThe text of the first chapter, which runs on for a "
    "while.\r\n\r\n"
    "Chapter 2. Road\r\n\r\nThe text of the second chapter, which runs on for a while.\r\n\r\n"
    "Chapter 3. End\r\n\r\nThe text of the third chapter, which runs on for a while.\r\n";

// Both rounds, without and with --utf8, send the same book through the program and through the C
// interface, compare the databases byte for byte, then compare the bookmarks on the way back.
TEST(LibraryBookmarks, TheProgramsDatabaseAndTheBookmarksBack) {
  TempDir dir;
  writeFile(dir.path("book.txt"), bytesOf(kBook));
  for (const bool utf8 : {false, true}) {
    std::vector<std::string> args = {"--bookmarks", "book.txt", "book.pdb", "Book"};
    if (utf8) args.insert(args.begin(), "--utf8");
    ASSERT_EQ(runQuillon(args, dir.root()).status, 0);
    quillon_options o;
    quillon_options_init(&o);
    o.name = "Book";
    o.bookmarks = 1;
    if (utf8) o.charset = "";
    const Whole db = convert(false, bytesOf(kBook), o);
    ASSERT_EQ(db.result, QUILLON_OK) << db.messages;
    EXPECT_EQ(db.out, readFile(dir.path("book.pdb"))) << "utf8 " << utf8;
    // The entries under CONTENTS are not marked, hence 3 and not 6. ASSERT stops the test here
    // because the next check indexes the list.
    ASSERT_EQ(db.bookmarks.size(), 3u);
    // UTF-8 under a set (from its byte), the bytes as stored without.
    EXPECT_EQ(db.bookmarks[0].second, "1 Caf\xC3\xA9");
    // Read back: the places in the text given back, as -d --bookmark-list
    // writes them.
    std::vector<std::string> back = {"-d", "--bookmark-list=back.list", "book.pdb", "back.txt"};
    if (utf8) back.insert(back.begin(), "--utf8");
    ASSERT_EQ(runQuillon(back, dir.root()).status, 0);
    const Whole text = convert(true, db.out, o);
    ASSERT_EQ(text.result, QUILLON_OK) << text.messages;
    // Rebuilt in the form of the list file, so one comparison covers the order, the offsets and
    // the names.
    std::string list;
    for (const auto& [offset, name] : text.bookmarks) {
      list += std::to_string(offset) + "\t" + name + "\n";
    }
    EXPECT_EQ(bytesOf(list), readFile(dir.path("back.list"))) << "utf8 " << utf8;
  }
}

TEST(LibraryBookmarks, AListOfOffsetsInTheTextAsGiven) {
  quillon_options o;
  quillon_options_init(&o);
  // The blank line and "The" in the search skip the entry under CONTENTS, which is followed
  // directly by Chapter 3. The heading itself starts at byte 156.
  const std::size_t second = kBook.find("Chapter 2. Road\r\n\r\nThe");
  // The later offset comes first here; the bookmarks are expected back sorted by offset.
  const quillon_bookmark list[] = {{second, "Second"}, {0, "Start"}};
  o.bookmark_list = list;
  o.bookmark_count = 2;
  const Whole db = convert(false, bytesOf(kBook), o);
  ASSERT_EQ(db.result, QUILLON_OK) << db.messages;
  ASSERT_EQ(db.bookmarks.size(), 2u);
  EXPECT_EQ(db.bookmarks[0], std::make_pair(std::size_t{0}, std::string("Start")));
  // The stored text has LF where the text has CR LF.
  std::size_t lines = 0;
  // There are 12 line ends before byte 156 and each loses its CR, so the stored offset is 156 - 12
  // = 144.
  for (std::size_t k = 0; k < second; ++k) lines += kBook[k] == '\n';
  EXPECT_EQ(db.bookmarks[1], std::make_pair(second - lines, std::string("Second")));
  // The count stays 2, and a null list with a count is refused as a bad argument.
  o.bookmark_list = nullptr;
  EXPECT_EQ(convert(false, bytesOf(kBook), o).result, QUILLON_E_ARGUMENT);
}

TEST(LibraryBookmarks, ExpressionsThatAreBadOrGiveUp) {
  quillon_options o;
  quillon_options_init(&o);
  o.bookmark_lines = "a(b";
  Whole w = convert(false, bytesOf(kBook), o);
  EXPECT_EQ(w.result, QUILLON_E_PATTERN);
  EXPECT_EQ(w.messages, "--bookmark-lines: missing closing parenthesis at offset 3\n");
  o.bookmark_lines = "(a+)+$";
  w = convert(false, bytesOf("x\n" + std::string(10000, 'a') + "b\n"), o);
  EXPECT_EQ(w.result, QUILLON_E_PATTERN);
  EXPECT_NE(w.messages.find("gave up on line 2: match limit exceeded"), std::string::npos)
      << w.messages;
  // A pattern knows nothing of contents lists, so entries and headings all match. The names run 1,
  // 2, 3, 1~2, 2~2, 3~2.
  o.bookmark_lines = "^Chapter (\\d)";
  w = convert(false, bytesOf(kBook), o);
  ASSERT_EQ(w.result, QUILLON_OK) << w.messages;
  EXPECT_EQ(w.bookmarks.size(), 6u);
  EXPECT_EQ(w.bookmarks[5].second, "3~2");  // the list names 3 first
  EXPECT_STREQ(quillon_result_text(QUILLON_E_PATTERN),
               "the bookmark expression is bad or gave up on a line");
}

}  // namespace
}  // namespace quillon::test
