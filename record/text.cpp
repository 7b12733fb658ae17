#include "record/text.h"

#include <cstring>

namespace quillon {

namespace {

// Bytes cleanTextBlock must look at: 0x00..0x08 and CR. Everything else,
// LF and tab included, passes through.
constexpr bool isSpecial(std::uint8_t b) { return b <= 0x08 || b == 0x0D; }

}  // namespace

std::size_t cleanTextBlock(const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
  std::size_t m = 0;
  std::size_t i = 0;
  while (i < n) {
    // Copy the run of ordinary bytes in one go: text has few special bytes.
    std::size_t runStart = i;
    while (i < n && !isSpecial(in[i])) ++i;
    if (i != runStart) {
      std::memcpy(out + m, in + runStart, i - runStart);
      m += i - runStart;
    }
    if (i == n) break;
    std::uint8_t b = in[i];
    if (b == 0x0D) {
      // The LF test looks at the input, not at what was written.
      bool followedByLf = i + 1 < n && in[i + 1] == 0x0A;
      if (!followedByLf) out[m++] = 0x0A;
    }
    ++i;
  }
  return m;
}

std::size_t expandLineEndsBlock(const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
  std::size_t m = 0;
  const std::uint8_t* p = in;
  const std::uint8_t* end = in + n;
  while (p < end) {
    const void* hit = std::memchr(p, 0x0A, static_cast<std::size_t>(end - p));
    const std::uint8_t* stop = hit ? static_cast<const std::uint8_t*>(hit) : end;
    std::size_t run = static_cast<std::size_t>(stop - p);
    std::memcpy(out + m, p, run);
    m += run;
    if (!hit) break;
    out[m++] = 0x0D;
    out[m++] = 0x0A;
    p = stop + 1;
  }
  return m;
}

}  // namespace quillon
