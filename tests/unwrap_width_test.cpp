// --unwrap with a wrap width: real books keep their verse, boxes, title
// pages and headings and join their prose; the streaming unwrapper gives
// the same bytes however the text is cut; the width estimate finds the
// width of prose and stays above verse.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "text/unwrap.h"

namespace quillon::test {
namespace {

std::string asString(const Bytes& b) { return std::string(b.begin(), b.end()); }

TEST(UnwrapWidth, BooksKeepTheirShortLines) {
  TempDir dir;
  for (const char* name : {"verse", "box", "title-page", "heading", "prose"}) {
    SCOPED_TRACE(name);
    const std::string base = sourcePath(std::string("tests/fixtures/unwrap/") + name);
    writeFile(dir.path("in.txt"), readFile(base + ".txt"));
    ASSERT_EQ(runQuillon({"--quiet", "--unwrap", "in.txt", "in.pdb", "N"}, dir.root()).status, 0);
    ASSERT_EQ(runQuillon({"--quiet", "-d", "-b", "in.pdb", "out.txt"}, dir.root()).status, 0);
    EXPECT_EQ(asString(readFile(dir.path("out.txt"))), asString(readFile(base + ".flowed")));
  }
}

std::string unwrapped(const std::string& text, std::uint32_t width, bool countUtf8,
                      const std::vector<std::size_t>& cuts = {}) {
  Unwrapper u(width, countUtf8);
  std::vector<std::uint8_t> out;
  std::size_t at = 0;
  auto bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  for (std::size_t cut : cuts) {
    u.feed(bytes + at, cut - at, out);
    at = cut;
  }
  u.feed(bytes + at, text.size() - at, out);
  u.finish(out);
  return std::string(out.begin(), out.end());
}

TEST(UnwrapWidth, LineFullRule) {
  const struct {
    const char* label;
    std::string in;
    std::uint32_t width;
    std::string out;
  } cases[] = {
      // "aaaa bbb" is 8 long: with "cc" 11; full past a width of 10.
      {"full", "aaaa bbb\ncc dd\n", 10, "aaaa bbb cc dd\n"},
      {"exactly the width is not full", "aaaa bbb\ncc dd\n", 11, "aaaa bbb\ncc dd\n"},
      {"end blanks do not count, and stay with a kept end", "aaaa bbb   \ncc\n", 11,
       "aaaa bbb   \ncc\n"},
      {"end blanks go with a join", "aaaa bbb \t\ncc\n", 10, "aaaa bbb cc\n"},
      {"the first word counts, not the line", "ab\ncdefghij klm\n", 10, "ab cdefghij klm\n"},
      {"a short first word", "ab\ncd efghijklmnop\n", 10, "ab\ncd efghijklmnop\n"},
      {"CR LF and lone CR", "aaaaaaaa\r\nbb\rcc\r\n", 10, "aaaaaaaa bb\ncc\n"},
      {"a rule before", "----------\nnext words\n", 5, "----------\nnext words\n"},
      {"a border word after", "some words here\n+---+ x\n", 5, "some words here\n+---+ x\n"},
      {"a word with a digit joins", "some words here\n(1) x\n", 5, "some words here (1) x\n"},
      {"UTF-8 letters count once", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\nab\n", 7,
       "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\nab\n"},
      {"the last line without a line end", "aaaaaaaa\nbbb", 10, "aaaaaaaa bbb"},
      {"the last line's word short", "aa\nbbb", 10, "aa\nbbb"},
      {"blank and indented lines as before", "aaaaaaaaaa\n\nbbbbbbbbbb\n  cc\n", 3,
       "aaaaaaaaaa\n\nbbbbbbbbbb\n  cc\n"},
      {"width 0: the rule alone", "a\nb\n----\nc\n", 0, "a b ---- c\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(unwrapped(c.in, c.width, true), c.out);
  }
}

// Words, rules, blanks and every kind of line end, at random.
std::string randomText(std::mt19937& random, std::size_t lines) {
  const char* pieces[] = {"a", "word", "longerword", "\xC3\xA9t\xC3\xA9", "---", "+--+", "|",
                          " ", "  ",   "\t"};
  const char* ends[] = {"\n", "\r\n", "\r", "\n\n", " \n", "\t\r\n"};
  std::string text;
  for (std::size_t i = 0; i < lines; ++i) {
    const std::size_t words = random() % 9;
    for (std::size_t w = 0; w < words; ++w) {
      text += pieces[random() % std::size(pieces)];
      if (random() % 3 != 0) text += ' ';
    }
    text += ends[random() % std::size(ends)];
  }
  if (random() % 2) text += "tail words";
  return text;
}

TEST(UnwrapWidth, SameBytesWhereverTheTextIsCut) {
  std::mt19937 random(17);
  for (int round = 0; round < 300; ++round) {
    const std::string text = randomText(random, 1 + random() % 40);
    const std::uint32_t width = static_cast<std::uint32_t>(random() % 30);
    const bool utf8 = random() % 2;
    std::vector<std::size_t> cuts;
    for (std::size_t at = 0; at < text.size(); at += 1 + random() % 7) cuts.push_back(at);
    EXPECT_EQ(unwrapped(text, width, utf8, cuts), unwrapped(text, width, utf8)) << round;
    // Every line end the rule alone keeps stays: no width joins more.
    const std::string alone = unwrapped(text, 0, utf8);
    const std::string withWidth = unwrapped(text, width, utf8);
    EXPECT_GE(std::count(withWidth.begin(), withWidth.end(), '\n'),
              std::count(alone.begin(), alone.end(), '\n'))
        << round;
  }
  // A first word without a letter is gathered to its end, but only so far.
  const std::string border(10000, '+');
  EXPECT_EQ(unwrapped("aaaaaaaa\n" + border + "\n", 5, false), "aaaaaaaa " + border + "\n");
  EXPECT_EQ(unwrapped("aaaaaaaa\n" + border.substr(0, 100) + "\n", 5, false),
            "aaaaaaaa\n" + border.substr(0, 100) + "\n");
}

std::uint32_t widthOf(const std::string& text) {
  WrapWidthEstimator e;
  e.feed(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  return e.width();
}

// Prose wrapped greedily at width from random words.
std::string prose(std::mt19937& random, std::size_t width, std::size_t lines) {
  std::string text;
  std::string line;
  std::size_t made = 0;
  while (made < lines) {
    const std::string word(1 + random() % 9, 'w');
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      text += line + "\r\n";
      line.clear();
      if (++made % 8 == 0) text += "\r\n";
    }
    line += (line.empty() ? "" : " ") + word;
  }
  return text;
}

TEST(UnwrapWidth, EstimateFromTheText) {
  std::mt19937 random(5);
  EXPECT_EQ(widthOf(prose(random, 72, 400)), 68u);
  EXPECT_EQ(widthOf(prose(random, 40, 400)), 36u);
  // Verse: line lengths around a mean, no cliff; the width is the length
  // 99% of the lines do not exceed.
  std::string verse;
  std::vector<std::size_t> lengths;
  for (int i = 0; i < 2000; ++i) {
    std::size_t length = 20;
    for (int k = 0; k < 5; ++k) length += random() % 9;
    lengths.push_back(length);
    verse += std::string(length, 'v') + " \r\n";
  }
  std::sort(lengths.begin(), lengths.end());
  EXPECT_EQ(widthOf(verse), lengths[lengths.size() * 99 / 100 - 1]);
  EXPECT_EQ(widthOf(""), 0u);
  EXPECT_EQ(widthOf("\n \n\t\n"), 0u);
  EXPECT_EQ(widthOf("one line without an end"), 19u);
  // UTF-8 letters count once, a line's end blanks not at all.
  EXPECT_EQ(widthOf(std::string("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9  \r\n")), 1u);
}

// Line ends in the output: the width joins a share of what the rule alone
// joins. Verse keeps nearly all of its lines, prose novels join nearly all.
TEST(UnwrapWidth, RealBooks) {
  const struct {
    const char* path;
    double least;
    double most;
  } books[] = {
      {"tests/fixtures/unwrap/paradise-lost.txt", 0.0, 0.15},
      {"samples/alice29.txt", 0.90, 1.0},
      {"tests/fixtures/unwrap/don-quixote.txt", 0.90, 1.0},
  };
  for (const auto& book : books) {
    SCOPED_TRACE(book.path);
    const Bytes text = readFile(sourcePath(book.path));
    ASSERT_FALSE(text.empty());
    const std::string bytes(text.begin(), text.end());
    WrapWidthEstimator e;
    e.feed(text.data(), text.size());
    auto lineEnds = [](const std::string& s) { return std::count(s.begin(), s.end(), '\n'); };
    const auto lines = lineEnds(unwrapped(bytes, 0xFFFFFFFF, true));
    const auto allJoins = lines - lineEnds(unwrapped(bytes, 0, true));
    const auto joins = lines - lineEnds(unwrapped(bytes, e.width(), true));
    const double share = static_cast<double>(joins) / static_cast<double>(allJoins);
    EXPECT_GE(share, book.least) << joins << " of " << allJoins;
    EXPECT_LE(share, book.most) << joins << " of " << allJoins;
  }
}

}  // namespace
}  // namespace quillon::test
