// Sixteen bytes at a time: masks of the bytes of a block that have their
// high bit set or equal a given byte, bit i standing for byte i. SSE2 where
// the processor has it (every x86-64), else the same masks from two 64-bit
// words; the unit tests compare the two.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <emmintrin.h>
#define QUILLON_HAVE_SSE2 1
#endif

namespace quillon {

constexpr std::size_t kScanBlock = 16;

// The portable form: the masks of two words, each gathered to 8 bits.
class PortableBlock {
 public:
  explicit PortableBlock(const std::uint8_t* p) {
    std::memcpy(&lo_, p, 8);
    std::memcpy(&hi_, p + 8, 8);
  }
  std::uint32_t high() const { return gather(lo_ & kHigh) | gather(hi_ & kHigh) << 8; }
  std::uint32_t equal(std::uint8_t b) const {
    return gather(zeroBytes(lo_ ^ (kOnes * b))) | gather(zeroBytes(hi_ ^ (kOnes * b))) << 8;
  }

 private:
  static constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  static constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  static constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  // The high bit of each byte that is zero, and no other bit.
  static std::uint64_t zeroBytes(std::uint64_t x) { return ~(((x & kLow7) + kLow7) | x) & kHigh; }
  // The high bits of the bytes of x (x holds no other bit), byte k's as bit
  // k. The bytes are read from memory in little-endian order.
  static std::uint32_t gather(std::uint64_t x) {
    std::uint32_t m = static_cast<std::uint32_t>((x * 0x0002040810204081ULL) >> 56);
    if constexpr (std::endian::native == std::endian::big) {
      std::uint32_t r = 0;
      for (int i = 0; i < 8; ++i) r |= ((m >> i) & 1) << (7 - i);
      return r;
    }
    return m;
  }
  std::uint64_t lo_;
  std::uint64_t hi_;
};

#ifdef QUILLON_HAVE_SSE2
class Sse2Block {
 public:
  explicit Sse2Block(const std::uint8_t* p)
      : v_(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))) {}
  std::uint32_t high() const { return static_cast<std::uint32_t>(_mm_movemask_epi8(v_)); }
  std::uint32_t equal(std::uint8_t b) const {
    __m128i e = _mm_cmpeq_epi8(v_, _mm_set1_epi8(static_cast<char>(b)));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(e));
  }

 private:
  __m128i v_;
};
using ScanBlock = Sse2Block;
#else
using ScanBlock = PortableBlock;
#endif

}  // namespace quillon
