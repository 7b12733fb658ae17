#include "text/unwrap.h"

#include <algorithm>
#include <cstring>

namespace quillon {
namespace {

bool isBlank(std::uint8_t b) { return b == ' ' || b == '\t'; }

// The first CR or LF in [p, end), or end; 8 bytes at a time while none.
const std::uint8_t* findLineEnd(const std::uint8_t* p, const std::uint8_t* end) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  while (end - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    std::uint64_t lf = w ^ (kOnes * '\n');
    std::uint64_t cr = w ^ (kOnes * '\r');
    // Nonzero exactly when some byte of lf or cr is zero.
    if ((((lf - kOnes) & ~lf) | ((cr - kOnes) & ~cr)) & kHigh) break;
    p += 8;
  }
  while (p < end && *p != '\n' && *p != '\r') ++p;
  return p;
}

}  // namespace

void Unwrapper::hold(const std::uint8_t* from, const std::uint8_t* to) {
  for (; from < to; ++from) {
    std::uint64_t tab = *from == '\t';
    if (!held_.empty() && (held_.back() & 1) == tab) {
      held_.back() += 2;
    } else {
      held_.push_back(2 | tab);
    }
  }
}

void Unwrapper::writeHeld(std::vector<std::uint8_t>& out) {
  for (std::uint64_t run : held_) out.insert(out.end(), run >> 1, (run & 1) ? '\t' : ' ');
  held_.clear();
}

void Unwrapper::feed(const std::uint8_t* in, std::size_t n, std::vector<std::uint8_t>& out) {
  if (n == 0) return;
  // Each line end becomes one byte at most, and text is copied as it is:
  // the output is the input and the spaces held before it, at most.
  if (out.capacity() - out.size() < n + 1) {
    out.reserve(std::max(out.size() + n + 1, 2 * out.capacity()));
  }
  const std::uint8_t* p = in;
  const std::uint8_t* end = in + n;
  if (crLast_) {
    crLast_ = false;
    if (*p == '\n') ++p;
  }
  while (p < end) {
    if (pendingEnd_) {
      std::uint8_t next = *p;
      if (endAfterBlank_ || isBlank(next) || next == '\r' || next == '\n') {
        writeHeld(out);
        out.push_back('\n');
      } else {
        out.push_back(' ');
      }
      held_.clear();
      pendingEnd_ = false;
    }
    const std::uint8_t* q = findLineEnd(p, end);
    const std::uint8_t* t = q;
    while (t > p && isBlank(t[-1])) --t;
    if (t > p) {
      writeHeld(out);
      out.insert(out.end(), p, t);
      lineHasText_ = true;
      hold(t, q);
    } else if (lineHasText_) {
      hold(p, q);
    } else {
      out.insert(out.end(), p, q);  // a blank line keeps its spaces: its end stays
    }
    if (q == end) break;
    endAfterBlank_ = !lineHasText_;
    lineHasText_ = false;
    pendingEnd_ = true;
    if (*q == '\r') {
      if (q + 1 == end) {
        crLast_ = true;
        break;
      }
      p = q + (q[1] == '\n' ? 2 : 1);
    } else {
      p = q + 1;
    }
  }
}

void Unwrapper::finish(std::vector<std::uint8_t>& out) {
  writeHeld(out);
  if (pendingEnd_) out.push_back('\n');  // the text's last line end
  pendingEnd_ = false;
  crLast_ = false;
  lineHasText_ = false;
}

}  // namespace quillon
