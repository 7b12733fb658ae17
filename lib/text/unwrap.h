// Re-flowing hard-wrapped paragraphs, as a stream of bytes. A line ends at
// CR LF, a lone CR or LF. A line end stays, as LF, when the line before it
// or the line after it is blank (nothing, or only spaces and tabs), or the
// line after it starts with a space or tab; otherwise it and the spaces
// and tabs right before it become one space. What comes after the text's
// last line end is a line too: a line end followed by nothing (or by
// spaces and tabs only) stays, one followed by a last line of text without
// a line end of its own is joined to it. A line that ends in a hyphen
// after a letter ("WAISTCOAT-") is joined without the space, the hyphen
// kept ("WAISTCOAT-POCKET"): a compound cut at its own hyphen.
//
// With a wrap width W, a line end that this rule joins is joined only
// when the line before it is full: its length, plus one, plus the length
// of the next line's first word, exceeds W. Verse, headings, title pages
// and boxes, whose lines stop short of the width, keep their lines. With
// a width, a line end also stays when the line before it holds no letter
// or digit (a rule, a box's border) or the next line's first word holds
// none ("|", "+--+", "***"); a byte from 0x80 counts as a letter.
// Lengths count characters: every byte, or under countUtf8 every byte but
// UTF-8's continuation bytes (0x80..0xBF).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillon {

class Unwrapper {
 public:
  // width 0: no width test, every line end the rule allows is joined.
  explicit Unwrapper(std::uint32_t width = 0, bool countUtf8 = false)
      : width_(width), countUtf8_(countUtf8) {}

  // Appends the re-flowed bytes for in[0, n) to out. Holds back a line end
  // until the byte after it is seen, and the spaces and tabs that end a
  // line of text until what follows them is seen (kept as runs, so a long
  // run of one kind takes no room).
  void feed(const std::uint8_t* in, std::size_t n, std::vector<std::uint8_t>& out);
  // The end of the text: writes what is held back.
  void finish(std::vector<std::uint8_t>& out);

 private:
  void hold(const std::uint8_t* from, const std::uint8_t* to);
  std::uint8_t* writeHeld(std::uint8_t* to);  // returns the end of what it wrote

  bool pendingEnd_ = false;     // a line end waits for the first byte of the next line
  bool endAfterBlank_ = false;  // the line that the waiting end closes is blank
  bool crLast_ = false;         // the last byte fed was CR: an LF first in the next belongs to it
  bool lineHasText_ = false;    // the current line holds a byte other than space and tab
  // Spaces and tabs after the current line's last other byte: runs of
  // (count << 1 | is a tab).
  std::vector<std::uint64_t> held_;
  std::size_t heldBytes_ = 0;

  std::size_t chars(const std::uint8_t* from, const std::uint8_t* to) const;
  // The waiting line end after a line of text, when the width counts: the
  // next line's first word is gathered until it decides, once it holds a
  // letter and makes the line full, or at its end. A word without a letter
  // is gathered to its end, up to a bound past which it counts as a word
  // of letters.
  bool wordDecides() const { return word_.size() >= kLongWord || joins(); }
  bool joins() const {
    return (wordHasLetter_ || word_.size() >= kLongWord) && prevChars_ + 1 + wordChars_ > width_;
  }
  static constexpr std::size_t kLongWord = 4096;
  std::uint8_t* endLine(std::uint8_t* w, bool join);
  std::uint8_t* writeWord(std::uint8_t* w);

  std::uint32_t width_;
  bool countUtf8_;
  std::uint64_t lineChars_ = 0;  // characters of the current line written so far
  std::uint64_t prevChars_ = 0;  // of the line the waiting end closes, without its end blanks
  bool lineHasLetter_ = false;
  bool prevHasLetter_ = false;
  bool wordHasLetter_ = false;
  bool waitWord_ = false;  // the waiting end waits for the next line's first word
  std::vector<std::uint8_t> word_;
  std::uint64_t wordChars_ = 0;
  // The last two bytes of the current line's text so far, spaces and tabs
  // inside it included; whether the line the waiting end closes ends in a
  // letter and a hyphen.
  std::uint8_t tail_[2] = {};
  bool prevHyphen_ = false;
  void noteText(const std::uint8_t* from, const std::uint8_t* to);
};

// The wrap width of a hard-wrapped text, from the lengths of its
// non-blank lines (characters as Unwrapper counts them under countUtf8).
// Prose wrapped at a width has a cliff there: many lines of that length or
// a little shorter, hardly any longer. The cliff is the longest length L
// such that the lengths L-2 to L hold at least 5% of the lines and more
// than four times as many as L+1 to L+3; the width is L less a short word
// (kSlack), as tools wrap give or take a few columns. A text without a
// cliff (verse, tables) takes the length that 99% of its lines do not
// exceed, so that only its longest lines join what follows. Measured on
// the corpus's books (line ends joined of those the rule without a width
// joins): Alice 99.5%, Don Quixote 96.6%, the workshop proceedings 97.0%,
// Paradise Lost 9.1%.
class WrapWidthEstimator {
 public:
  void feed(const std::uint8_t* in, std::size_t n);
  std::uint32_t width() const;

  static constexpr std::size_t kLongest = 1024;  // longer lines count as this long
  static constexpr std::size_t kSlack = 4;

 private:
  void endLine();
  std::uint64_t lengths_[kLongest + 1] = {};
  std::uint64_t chars_ = 0;      // of the current line
  std::uint64_t textChars_ = 0;  // up to its last byte other than space and tab
  bool hasText_ = false;
  bool crLast_ = false;
};

}  // namespace quillon
