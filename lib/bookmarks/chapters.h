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
// chapters; else the last, when a line of prose follows); after a line that
// titles a contents list ("CONTENTS", "Table of Contents", "Inhalt",
// "Table des matières", "Índice", "Содержание", ...) and until the next
// line of prose, a run of any length; and everything before a start marker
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
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bookmarks/bookmark.h"
#include "text/charset.h"

namespace quillon {

// One chapter heading as the scan finds it, before its name is made.
struct ChapterHeading {
  std::uint32_t offset = 0;
  int division = -1;       // index in the word table; -1: a Roman numeral alone
  int value = 0;           // of a Roman numeral alone
  bool accepted = false;   // stands apart (else only heading-like)
  bool noNumber = false;   // a numbered division's word alone
  bool bareTitle = false;  // a title follows without a separator
  std::string key;         // word and number, to find a contents list's repeat
  std::string word;        // the division word as written
  std::string rest;        // number and title as written
};

// The division words, sorted for the scan; one table serves every thread
// of a run.
class ChapterWords {
 public:
  ChapterWords();
  // The entry of a word in lower case (UTF-8), or -1.
  int find(const std::string& lowered) const;
  // Whether a word of ASCII letters with this FNV-1a hash of its lower
  // case may be one (no false "no").
  bool maybeAscii(std::uint64_t hash) const;

 private:
  std::vector<std::pair<std::string_view, int>> sorted_;
  std::vector<std::uint64_t> asciiHashes_;
};

// A line as the finder weighs it.
struct DigestLine {
  enum Kind : std::uint8_t { kBlank, kPlain, kHeading, kStart, kEnd, kContents };
  Kind kind = kBlank;
  bool longLine = false;       // longer than kHeadingMost: never a heading or a title
  bool prose = false;          // at least kProse bytes
  bool indented = false;       // starts with blanks
  bool divisionFirst = false;  // a long line that starts with a division word
  bool smallFirst = false;     // starts with a small letter
  bool needsTitle = false;     // a heading without a title of its own
  bool title = false;          // taken as the title of the heading before it
  std::uint32_t start = 0;     // its first byte other than a blank
  std::string text;            // trimmed, of a short line kept for a title
  ChapterHeading heading;
};

// The lines of a stretch of text that the finder needs: those near a
// heading-like line or a marker, as they are; of the stretches between,
// a line that stands for them (their first line of text, with the blank
// lines around it).
struct LineDigest {
  LineDigest();
  ~LineDigest();
  std::vector<DigestLine> lines;
  // Room the digest works in, kept from one stretch to the next so that a
  // thread that digests many stretches allocates once.
  struct Work;
  std::unique_ptr<Work> work;
};

inline constexpr std::size_t kHeadingMost = 120;
inline constexpr std::size_t kProse = 40;

// Pure, for any thread: the lines of text[0, n), which start at offset in
// the stored text: each ends at an LF but the last, which ends at n (the
// text up to a line's LF, without it, is that one line). firstContinues: text[0] goes on a line
// longer than kHeadingMost that an earlier digest already gave (it is left out). set as
// ChapterFinder's.
void digestLines(const ChapterWords& words, const Charset* set, const std::uint8_t* text,
                 std::size_t n, std::uint32_t offset, bool firstContinues, LineDigest& digest);

class ChapterFinder {
 public:
  // set: the single-byte set the text is stored in; null: a text stored as
  // given (read as UTF-8 where it is, else as Palm OS Latin).
  explicit ChapterFinder(const Charset* set);

  // The next piece of the stored text, which starts at offset (the pieces
  // follow each other), cut anywhere.
  void feed(const std::uint8_t* text, std::size_t n, std::uint32_t offset);
  // Or the digests of the text's stretches, in order, made elsewhere (on
  // other threads): the text cut at line ends.
  void take(const LineDigest& digest);
  // The end of the text; the headings found, in order, named, at most room
  // of them (tidyBookmarks makes the names unique).
  std::vector<Bookmark> finish(std::size_t room);

  // What was passed over, for a report.
  std::size_t contentsLines() const { return contentsLines_; }
  std::size_t beforeStart() const { return beforeStart_; }

  static constexpr std::size_t kTocRun = 3;
  // Lines after a heading-like line that are still its title.
  static constexpr std::size_t kTitleLines = 3;
  // A line being fed is kept up to this many bytes; a longer one is a long
  // line of text, whatever comes after.
  static constexpr std::size_t kCarryMost = 4096;

 private:
  void line(const DigestLine& line);
  void evaluate(std::uint64_t s);
  void closeRun(bool textFollows, bool prose);
  void keep(ChapterHeading&& h);
  void digestCarry(bool whole);

  const Charset* set_;
  ChapterWords words_;
  LineDigest scratch_;
  std::string carry_;  // the line being fed, from its first byte
  std::uint32_t carryStart_ = 0;
  bool carryContinues_ = false;  // it goes on a long line already given
  std::uint32_t end_ = 0;        // offset after the last byte fed
  DigestLine lines_[4];          // line s in lines_[s % 4]
  DigestLine blank_;
  std::uint64_t seen_ = 0;
  std::vector<ChapterHeading> run_;
  std::size_t continuation_ = 0;  // lines that may still be a heading-like line's title
  bool ended_ = false;            // past an end marker
  bool contents_ = false;         // after a contents list's title, until prose
  std::vector<ChapterHeading> kept_;
  std::size_t contentsLines_ = 0;
  std::size_t beforeStart_ = 0;
};

}  // namespace quillon
