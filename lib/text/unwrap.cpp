#include "text/unwrap.h"

#include <bit>
#include <cstring>

#include "text/byte_scan.h"

namespace quillon {
namespace {

bool isBlank(std::uint8_t b) { return b == ' ' || b == '\t'; }

bool isLineEnd(std::uint8_t b) { return b == '\n' || b == '\r'; }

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

std::uint8_t* Unwrapper::writeHeld(std::uint8_t* w) {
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
  // The output is at most the held spaces, one byte for a waiting line
  // end, and the input; and a block of room for the block copies.
  std::size_t start = out.size();
  out.resize(start + heldBytes_ + 1 + n + kScanBlock);
  std::uint8_t* w = out.data() + start;
  const std::uint8_t* p = in;
  const std::uint8_t* end = in + n;
  if (crLast_) {
    crLast_ = false;
    if (*p == '\n') ++p;
  }
  while (p < end) {
    if (pendingEnd_) {
      std::uint8_t next = *p;
      if (endAfterBlank_ || isBlank(next) || isLineEnd(next)) {
        w = writeHeld(w);
        *w++ = '\n';
      } else {
        held_.clear();
        heldBytes_ = 0;
        *w++ = ' ';
      }
      pendingEnd_ = false;
      lineHasText_ = false;
    } else if (!held_.empty()) {
      // Spaces ended the line so far: more spaces join them; text after
      // them writes them.
      const std::uint8_t* q = p;
      while (q < end && isBlank(*q)) ++q;
      hold(p, q);
      p = q;
      if (p == end) break;
      if (!isLineEnd(*p)) w = writeHeld(w);
    }
    std::uint8_t* lineStart = w;  // the part of the current line this call writes
    p = copyLine(p, end, w);
    std::uint8_t* t = w;
    while (t > lineStart && isBlank(t[-1])) --t;
    if (t > lineStart) lineHasText_ = true;
    if (p == end) {
      if (lineHasText_) {
        hold(t, w);
        w = t;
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
    lineHasText_ = false;
    if (after == end) {  // the byte after the line end decides; it comes later
      pendingEnd_ = true;
      endAfterBlank_ = blank;
      if (!blank) {
        hold(t, w);
        w = t;
      }
      break;
    }
    std::uint8_t next = *after;
    if (blank || isBlank(next) || isLineEnd(next)) {
      w = writeHeld(w);  // spaces held from an earlier call, if any, come first
      *w++ = '\n';
    } else {
      held_.clear();
      heldBytes_ = 0;
      w = t;
      *w++ = ' ';
    }
    p = after;
  }
  out.resize(static_cast<std::size_t>(w - out.data()));
}

void Unwrapper::finish(std::vector<std::uint8_t>& out) {
  std::size_t start = out.size();
  out.resize(start + heldBytes_ + 1);
  std::uint8_t* w = writeHeld(out.data() + start);
  if (pendingEnd_) *w++ = '\n';  // the text's last line end
  out.resize(static_cast<std::size_t>(w - out.data()));
  pendingEnd_ = false;
  crLast_ = false;
  lineHasText_ = false;
}

}  // namespace quillon
