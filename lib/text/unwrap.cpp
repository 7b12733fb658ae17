#include "text/unwrap.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "text/byte_scan.h"

namespace quillon {
namespace {

bool isBlank(std::uint8_t b) { return b == ' ' || b == '\t'; }

bool isLineEnd(std::uint8_t b) { return b == '\n' || b == '\r'; }

// Letters and digits, and every byte from 0x80: the letters of UTF-8 or
// of the handheld's sets.
bool isLetter(std::uint8_t b) {
  return b >= 0x80 || (b >= '0' && b <= '9') || ((b | 0x20) >= 'a' && (b | 0x20) <= 'z');
}

bool isDigit(std::uint8_t b) { return b >= '0' && b <= '9'; }

// Copies [p, end) to w up to the first CR or LF, a block at a time: each
// block is stored whole and w moves on by what is kept, so w needs
// kScanBlock bytes of room past what is kept. Returns where the copy
// stopped in the input (a line end, or end) and moves w with it.
const std::uint8_t* copyLine(const std::uint8_t* p, const std::uint8_t* end, std::uint8_t*& w) {
  while (end - p >= static_cast<std::ptrdiff_t>(kScanBlock)) {
    ScanBlock block(p);
    std::memcpy(w, p, kScanBlock);
    std::uint32_t ends = block.equal('\n') | block.equal('\r');
    if (ends != 0) {
      auto i = static_cast<std::size_t>(std::countr_zero(ends));
      w += i;
      return p + i;
    }
    p += kScanBlock;
    w += kScanBlock;
  }
  while (p < end && !isLineEnd(*p)) *w++ = *p++;
  return p;
}

}  // namespace

void Unwrapper::hold(const std::uint8_t* from, const std::uint8_t* to) {
  heldBytes_ += static_cast<std::size_t>(to - from);
  for (; from < to; ++from) {
    std::uint64_t tab = *from == '\t';
    if (!held_.empty() && (held_.back() & 1) == tab) {
      held_.back() += 2;
    } else {
      held_.push_back(2 | tab);
    }
  }
}

std::size_t Unwrapper::chars(const std::uint8_t* from, const std::uint8_t* to) const {
  std::size_t n = static_cast<std::size_t>(to - from);
  if (!countUtf8_) return n;
  for (; from < to; ++from) n -= (*from & 0xC0) == 0x80;
  return n;
}

void Unwrapper::noteText(const std::uint8_t* from, const std::uint8_t* to) {
  if (to - from >= 2) {
    tail_[0] = to[-2];
    tail_[1] = to[-1];
  } else if (to - from == 1) {
    tail_[0] = tail_[1];
    tail_[1] = to[-1];
  }
}

std::uint8_t* Unwrapper::endLine(std::uint8_t* w, bool join) {
  if (join) {
    held_.clear();
    heldBytes_ = 0;
    if (!prevHyphen_) *w++ = ' ';
  } else {
    w = writeHeld(w);
    *w++ = '\n';
  }
  pendingEnd_ = false;
  lineHasText_ = false;
  lineHasLetter_ = false;
  lineChars_ = 0;
  return w;
}

std::uint8_t* Unwrapper::writeWord(std::uint8_t* w) {
  waitWord_ = false;
  if (word_.empty()) return w;
  std::memcpy(w, word_.data(), word_.size());
  noteText(w, w + word_.size());
  w += word_.size();
  lineHasText_ = true;
  lineHasLetter_ = wordHasLetter_;
  lineChars_ = wordChars_;
  word_.clear();
  wordChars_ = 0;
  wordHasLetter_ = false;
  return w;
}

std::uint8_t* Unwrapper::writeHeld(std::uint8_t* w) {
  lineChars_ += heldBytes_;
  for (std::uint64_t run : held_) {
    std::memset(w, (run & 1) ? '\t' : ' ', run >> 1);
    w += run >> 1;
  }
  held_.clear();
  heldBytes_ = 0;
  return w;
}

void Unwrapper::feed(const std::uint8_t* in, std::size_t n, std::vector<std::uint8_t>& out) {
  if (n == 0) return;
  // The output is at most the held spaces and word, one byte for a
  // waiting line end, and the input; and a block of room for the block
  // copies.
  std::size_t start = out.size();
  out.resize(start + heldBytes_ + word_.size() + 1 + n + kScanBlock);
  std::uint8_t* w = out.data() + start;
  const std::uint8_t* p = in;
  const std::uint8_t* end = in + n;
  if (crLast_) {
    crLast_ = false;
    if (*p == '\n') ++p;
  }
  while (p < end) {
    if (pendingEnd_) {
      if (!waitWord_) {
        std::uint8_t next = *p;
        if (endAfterBlank_ || isBlank(next) || isLineEnd(next)) {
          w = endLine(w, false);
        } else if (width_ == 0) {
          w = endLine(w, true);
        } else if (!prevHasLetter_) {
          w = endLine(w, false);
        } else {
          waitWord_ = true;
        }
      }
      if (waitWord_) {
        while (p < end && !isBlank(*p) && !isLineEnd(*p) && !wordDecides()) {
          word_.push_back(*p);
          wordChars_ += !countUtf8_ || (*p & 0xC0) != 0x80;
          wordHasLetter_ = wordHasLetter_ || isLetter(*p);
          ++p;
        }
        if (p == end && !wordDecides()) break;  // the word may go on in the next call
        w = endLine(w, joins());
        w = writeWord(w);
        if (p == end) break;
      }
    } else if (!held_.empty()) {
      // Spaces ended the line so far: more spaces join them; text after
      // them writes them.
      const std::uint8_t* q = p;
      while (q < end && isBlank(*q)) ++q;
      hold(p, q);
      p = q;
      if (p == end) break;
      if (!isLineEnd(*p)) {
        w = writeHeld(w);
        noteText(w - 1, w);
      }
    }
    std::uint8_t* lineStart = w;  // the part of the current line this call writes
    p = copyLine(p, end, w);
    std::uint8_t* t = w;
    while (t > lineStart && isBlank(t[-1])) --t;
    if (t > lineStart) lineHasText_ = true;
    noteText(lineStart, t);
    lineChars_ += chars(lineStart, t);
    for (const std::uint8_t* q = lineStart; !lineHasLetter_ && q < t; ++q) {
      lineHasLetter_ = isLetter(*q);
    }
    if (p == end) {
      if (lineHasText_) {
        hold(t, w);
        w = t;
      } else {
        lineChars_ += static_cast<std::size_t>(w - t);
      }
      break;
    }
    bool blank = !lineHasText_;
    const std::uint8_t* after = p + 1;
    if (*p == '\r') {
      if (after == end) {
        crLast_ = true;
      } else if (*after == '\n') {
        ++after;
      }
    }
    prevChars_ = lineChars_;
    prevHasLetter_ = lineHasLetter_;
    prevHyphen_ = !blank && tail_[1] == '-' && isLetter(tail_[0]) && !isDigit(tail_[0]);
    tail_[0] = tail_[1] = 0;
    lineHasText_ = false;
    lineHasLetter_ = false;
    lineChars_ = 0;
    pendingEnd_ = true;
    endAfterBlank_ = blank;
    if (!blank) {
      hold(t, w);
      w = t;
    }
    // The byte after the line end decides, in this call or the next.
    p = after;
  }
  out.resize(static_cast<std::size_t>(w - out.data()));
}

void Unwrapper::finish(std::vector<std::uint8_t>& out) {
  std::size_t start = out.size();
  out.resize(start + heldBytes_ + word_.size() + 1);
  std::uint8_t* w = out.data() + start;
  if (pendingEnd_ && waitWord_) {
    // The text ends in the first word of its last line.
    w = endLine(w, joins());
    w = writeWord(w);
  }
  w = writeHeld(w);
  if (pendingEnd_) *w++ = '\n';  // the text's last line end
  out.resize(static_cast<std::size_t>(w - out.data()));
  lineChars_ = 0;
  lineHasLetter_ = false;
  pendingEnd_ = false;
  crLast_ = false;
  lineHasText_ = false;
  tail_[0] = tail_[1] = 0;
  prevHyphen_ = false;
}

}  // namespace quillon

namespace quillon {

void WrapWidthEstimator::endLine() {
  if (hasText_) ++lengths_[std::min<std::uint64_t>(textChars_, kLongest)];
  chars_ = 0;
  textChars_ = 0;
  hasText_ = false;
}

void WrapWidthEstimator::feed(const std::uint8_t* in, std::size_t n) {
  for (const std::uint8_t* p = in; p < in + n; ++p) {
    const std::uint8_t b = *p;
    const bool lfAfterCr = crLast_ && b == '\n';
    crLast_ = b == '\r';
    if (b == '\n' || b == '\r') {
      if (!lfAfterCr) endLine();
      continue;
    }
    if ((b & 0xC0) == 0x80) continue;
    ++chars_;
    if (!isBlank(b)) {
      hasText_ = true;
      textChars_ = chars_;
    }
  }
}

std::uint32_t WrapWidthEstimator::width() const {
  std::uint64_t lines = 0;
  for (std::uint64_t count : lengths_) lines += count;
  // A text whose last line has no line end: it counts too.
  std::uint64_t last = hasText_ ? std::min<std::uint64_t>(textChars_, kLongest) : kLongest + 1;
  auto at = [&](std::size_t length) -> std::uint64_t {
    if (length > kLongest) return 0;
    return lengths_[length] + (length == last);
  };
  lines += hasText_;
  if (lines == 0) return 0;
  // The cliff: the longest length L whose three lengths up to L hold at
  // least 5% of the lines and more than four times the three above it.
  auto window = [&](std::size_t last) {
    std::uint64_t sum = 0;
    for (std::size_t k = last >= 2 ? last - 2 : 0; k <= last; ++k) sum += at(k);
    return sum;
  };
  for (std::size_t length = kLongest; length >= 1; --length) {
    if (at(length) == 0) continue;
    const std::uint64_t below = window(length);
    if (below * 20 >= lines && below > 4 * window(length + 3)) {
      // Lines a short word shorter than the widest are full too: tools
      // wrap at a width give or take a few columns.
      return static_cast<std::uint32_t>(length > kSlack ? length - kSlack : 1);
    }
  }
  std::uint64_t seen = 0;
  for (std::size_t length = 0; length <= kLongest; ++length) {
    seen += at(length);
    if (seen * 100 >= lines * 99) return static_cast<std::uint32_t>(length);
  }
  return static_cast<std::uint32_t>(kLongest);
}

}  // namespace quillon
