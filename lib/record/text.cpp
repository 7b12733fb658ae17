#include "record/text.h"

#include <bit>
#include <cstring>

namespace quillon {

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

// Bytes cleanTextBlock must look at: 0x00..0x08 and CR. Everything else,
// LF and tab included, passes through.
constexpr bool isSpecial(std::uint8_t b) { return b <= 0x08 || b == 0x0D; }

// The 8 bytes at p with byte k of the word holding p[k].
inline std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&v, p, 8);
  } else {
    for (int k = 0; k < 8; ++k) v |= std::uint64_t{p[k]} << (8 * k);
  }
  return v;
}

// Zero exactly when no byte of w is special. Otherwise the lowest byte with
// its high bit set is the first special one: a byte below 9 wraps when 9 is
// taken from it, and a CR becomes zero when XORed with CR, which wraps when
// 1 is taken from it; bytes from 0x80 are masked out by ~w. (A wrap can
// flag bytes above it too, never below.)
inline std::uint64_t specialBytes(std::uint64_t w) {
  std::uint64_t cr = w ^ (0x0D * kOnes);
  return (((w - 9 * kOnes) & ~w) | ((cr - kOnes) & ~cr)) & kHighs;
}

}  // namespace

std::size_t cleanTextBlock(const std::uint8_t* in, std::size_t n, std::uint8_t* out,
                           bool lfFollows) {
  std::size_t m = 0;
  std::size_t i = 0;
  while (i < n) {
    // Eight bytes at a time while they are ordinary: text has few special
    // bytes. The word is stored whole; m <= i, so the store stays below
    // i + 8 <= n, within the output's n bytes.
    while (n - i >= 8) {
      std::uint64_t w = load64(in + i);
      std::uint64_t special = specialBytes(w);
      std::memcpy(out + m, in + i, 8);
      if (special == 0) {
        i += 8;
        m += 8;
        continue;
      }
      std::size_t plain = static_cast<std::size_t>(std::countr_zero(special)) / 8;
      i += plain;
      m += plain;
      break;
    }
    while (i < n && !isSpecial(in[i])) out[m++] = in[i++];
    if (i == n) break;
    if (in[i] == 0x0D) {
      // The LF test looks at the input, not at what was written.
      bool followedByLf = i + 1 < n ? in[i + 1] == 0x0A : lfFollows;
      if (!followedByLf) out[m++] = 0x0A;
    }
    ++i;
  }
  return m;
}

std::size_t expandLineEndsBlock(const std::uint8_t* in, std::size_t n, std::uint8_t* out,
                                bool crBefore) {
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
    const bool afterCr = stop == in ? crBefore : stop[-1] == 0x0D;
    if (!afterCr) out[m++] = 0x0D;
    out[m++] = 0x0A;
    p = stop + 1;
  }
  return m;
}

std::size_t crLfToLfBlock(const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
  std::size_t m = 0;
  const std::uint8_t* p = in;
  const std::uint8_t* end = in + n;
  while (p < end) {
    const void* hit = std::memchr(p, '\r', static_cast<std::size_t>(end - p));
    const std::uint8_t* stop = hit ? static_cast<const std::uint8_t*>(hit) : end;
    std::memcpy(out + m, p, static_cast<std::size_t>(stop - p));
    m += static_cast<std::size_t>(stop - p);
    if (!hit) break;
    if (stop + 1 == end || stop[1] != '\n') out[m++] = '\r';
    p = stop + 1;
  }
  return m;
}

}  // namespace quillon
