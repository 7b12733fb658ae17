// Re-flowing hard-wrapped paragraphs, as a stream of bytes. A line ends at
// CR LF, a lone CR or LF. A line end stays, as LF, when the line before it
// or the line after it is blank (nothing, or only spaces and tabs), or the
// line after it starts with a space or tab; otherwise it and the spaces
// and tabs right before it become one space. What comes after the text's
// last line end is a line too: a line end followed by nothing (or by
// spaces and tabs only) stays, one followed by a last line of text without
// a line end of its own is joined to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillon {

class Unwrapper {
 public:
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
};

}  // namespace quillon
