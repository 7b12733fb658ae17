// The text of markup as a reader lays it out: blocks as lines, a blank
// line between paragraphs, whitespace folded as HTML folds it, soft
// hyphens dropped; and marks (offsets into the text) resolved to where
// the next character lands, so that a mark set at a block's start points
// past the line ends that come before that block's first word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillon {

// Appends text to out with each run of HTML whitespace (space, tab, CR,
// LF, FF) as one space, none at the start of out; space carries a run
// over from one call to the next. Soft hyphens are dropped.
void appendFolded(std::string& out, bool& space, const char* text);

class TextLayout {
 public:
  // The text stops growing past limit bytes (tooLarge() then says so).
  explicit TextLayout(std::uint64_t limit) : limit_(limit) {}

  // Line ends before the next text: 1 ends the line, 2 leaves a blank line.
  void breakBefore(int lines);
  // A line end of its own (br, a line of pre): two give a blank line.
  void lineEnd();
  // Text that flows (folded) or keeps its spaces and lines (pre).
  void flow(std::string_view text);
  void preformatted(std::string_view text);
  // A list marker: the item's text follows it on the same line, even
  // when the item starts with a block.
  void marker(std::string_view text);

  // A mark at the next character; its offset is mark(n) once that
  // character is written (or the end of the text).
  std::size_t mark();
  std::uint64_t offset(std::size_t mark) const { return marks_[mark]; }
  // Whether a character has been written since the mark was set.
  bool resolved(std::size_t mark) const { return mark < firstWaiting_; }
  // Resolves every mark still waiting to the end of the text and ends the
  // last line.
  void finish();

  // Drops everything from text size and mark count on (a document read
  // again with another parser).
  void rollBack(std::uint64_t textSize, std::size_t markCount);
  std::size_t markCount() const { return marks_.size(); }

  const std::string& text() const { return text_; }
  std::string takeText() { return std::move(text_); }
  bool tooLarge() const { return tooLarge_; }

 private:
  void put(char c);
  void putRun(std::string_view run);  // no line end in it
  void beforeCharacter();

  std::string text_;
  std::vector<std::uint64_t> marks_;
  std::size_t firstWaiting_ = 0;  // marks from here on wait for a character
  std::uint64_t limit_;
  int wanted_ = 0;    // line ends wanted before the next character
  int trailing_ = 0;  // line ends at the end of the text
  bool space_ = false;
  bool glued_ = false;  // after a marker: no line end until its text
  bool tooLarge_ = false;
};

}  // namespace quillon
