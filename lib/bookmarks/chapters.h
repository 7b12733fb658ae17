// Finding a book's chapters in its stored text, as the records are made:
// the text is fed in order, piece by piece, and the headings come out as
// bookmarks at the end.
//
// The rule. A heading is a line that stands apart: the line before it is
// blank or it is the text's first, and it is no longer than kHeadingMost
// bytes. It reads
//   - a division word (chapter, book, part, volume, act, scene, canto,
//     letter, in English and in the languages of the handheld's sets:
//     chapitre, Kapitel, capítulo, capitolo, hoofdstuk, rozdział,
//     kapitola, глава, κεφάλαιο, ...) and a number: digits, a Roman
//     numeral, English number words ("Twenty-One", "the First"), or one
//     word of any language when the line ends there or a separator
//     follows;
//   - or a division that takes no number (prologue, epilogue, preface,
//     introduction, conclusion and theirs);
//   - then the end of the line, or a separator (. : , ; - – —) and a
//     title, or a title without a separator when the line after is blank;
//   - or a Roman numeral in capitals alone (a dot may follow), with a blank
//     line after it (or a title line, then a blank line); such headings
//     count only where the book marks its chapters so: at least three, and
//     three in four of them one more than the one before or I.
// A heading without a title of its own takes the line after it as its
// title when that line is short and a blank line follows it (a two-line
// heading: "CHAPTER I" / "Down the Rabbit-Hole").
//
// Not headings: a line inside a paragraph (the line before it is text); a
// table of contents, that is a run of kTocRun or more heading-like lines
// with nothing but blank lines and their titles between them (when text
// follows such a run, the headings from the first that repeats the run's
// first are the book's own, as when a contents list is followed by its
// chapters; else the last, when a line of prose follows); and everything before a start marker
// ("*** START OF", "*END*THE SMALL PRINT") or after an end marker ("*** END
// OF", "End of the Project Gutenberg", "End of Project Gutenberg").
//
// The names. What tells neighbours apart comes first: where every numbered
// heading of the book has the same division word, the word is left out
// ("117 The Fifth o" for "Chapter 117. The Fifth of October"); otherwise it
// is shortened (Ch, Bk, Pt, Vol, Act, Sc, Canto, Letter; in the other
// languages its first three letters: "Ch 117 The Fift", "Kap 3 Der
// Abschied"). A separator after the number is dropped, the title follows.
// A division without a number keeps its word ("Preface").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bookmarks/bookmark.h"
#include "text/charset.h"

namespace quillon {

class ChapterFinder {
 public:
  // set: the single-byte set the text is stored in; null: a text stored as
  // given (read as UTF-8 where it is, else as Palm OS Latin).
  explicit ChapterFinder(const Charset* set);

  // The next piece of the stored text, which starts at offset (the pieces
  // follow each other).
  void feed(const std::uint8_t* text, std::size_t n, std::uint32_t offset);
  // The end of the text; the headings found, in order, named, at most room
  // of them (tidyBookmarks makes the names unique).
  std::vector<Bookmark> finish(std::size_t room);

  // What was passed over, for a report.
  std::size_t contentsLines() const { return contentsLines_; }
  std::size_t beforeStart() const { return beforeStart_; }
  std::size_t pastRoom() const { return pastRoom_; }

  static constexpr std::size_t kHeadingMost = 120;
  static constexpr std::size_t kTocRun = 3;
  // Lines after a heading-like line that are still its title.
  static constexpr std::size_t kTitleLines = 3;
  // A line at least this long is prose, not a title or a list's entry.
  static constexpr std::size_t kProse = 40;

  // One line as the finder keeps it: where its first byte other than a
  // space is, and its first kHeadingMost + 1 bytes from there, trimmed.
  struct Line {
    std::uint32_t start = 0;
    bool blank = true;
    bool longLine = false;
    bool title = false;  // taken as the title of the heading before it
    std::string text;
  };
  // A heading, as found, before its name is made.
  struct Heading {
    std::uint32_t offset = 0;
    int division = -1;    // index in the word table; -1: a Roman numeral alone
    int value = 0;        // of a Roman numeral alone
    bool accepted = false;  // stands apart (else only heading-like)
    bool noNumber = false;  // a numbered division's word alone
    bool bareTitle = false; // a title follows without a separator
    std::string key;      // word and number, to find a contents list's repeat
    std::string word;     // the division word as written
    std::string rest;     // number and title as written
  };
  // A line's characters, and the byte each starts at (at[size]: the end).
  struct Decoded {
    std::vector<char32_t> c;
    std::vector<std::uint16_t> at;
  };

 private:
  void addToLine(const std::uint8_t* s, std::size_t k, std::uint32_t at);
  void endLine();
  void evaluate(std::uint64_t s);
  void closeRun(bool textFollows, bool prose);
  void keep(Heading&& h);
  bool parse(const Line& line, Heading& h, bool& needsTitle);
  int divisionOf(const std::string& text);

  const Charset* set_;
  std::vector<std::pair<std::string_view, int>> sortedWords_;  // the word table, sorted
  Decoded scratch_;
  Line blank_;
  Line current_;
  Line lines_[4];        // line s in lines_[s % 4]
  std::uint64_t seen_ = 0;  // lines ended
  std::uint32_t end_ = 0;   // offset after the last byte fed
  std::vector<Heading> run_;
  std::size_t continuation_ = 0;  // lines that may still be a heading-like line's title
  bool ended_ = false;   // past an end marker
  std::vector<Heading> kept_;
  std::size_t contentsLines_ = 0;
  std::size_t beforeStart_ = 0;
  std::size_t pastRoom_ = 0;
};

}  // namespace quillon
