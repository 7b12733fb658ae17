// The compressed text record format: byte-aligned tokens, each record on its
// own, no history shared between records.
//
//   0x00, 0x09..0x7F   the byte itself
//   0x01..0x08         literal run: that many following bytes, copied as they are
//   0x80..0xBF + 1     back-reference: v = the two bytes big-endian,
//                      distance = (v & 0x3FFF) >> 3 (1..2047), length = (v & 7) + 3
//   0xC0..0xFF         space pair: 0x20, then the token byte XOR 0x80
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillon {

inline constexpr std::size_t kMinMatch = 3;
inline constexpr std::size_t kMaxMatch = 10;
inline constexpr std::size_t kMaxDistance = 2047;
inline constexpr std::uint8_t kMaxLiteralRun = 8;

// The largest input the bounds hold for (256 MiB): five times it still
// fits a 32-bit size_t, so neither bound can wrap on any build.
inline constexpr std::size_t kMaxBoundedInput = std::size_t{1} << 28;

// Phase one of the compressor writes at most two bytes per input byte (an
// escape pair); merging escapes only shrinks that. 0 past kMaxBoundedInput.
constexpr std::size_t compressBound(std::size_t n) { return n <= kMaxBoundedInput ? 2 * n : 0; }

// No token yields more than five bytes per byte it occupies (a two-byte
// back-reference yields ten), so this bounds the decoded size of any
// record. 0 past kMaxBoundedInput: such input is decoded in pieces.
constexpr std::size_t decompressBound(std::size_t n) { return n <= kMaxBoundedInput ? 5 * n : 0; }

constexpr bool isBackReference(std::uint8_t t) { return t >= 0x80 && t <= 0xBF; }

// The two bytes of a back-reference, read big-endian: distance in bits
// 13..3 (0 never written), length - 3 in bits 2..0.
struct BackReference {
  std::size_t distance;
  std::size_t length;
};
constexpr BackReference readBackReference(std::uint8_t first, std::uint8_t second) {
  unsigned v = (unsigned{first} << 8) | second;
  return {(v & 0x3FFF) >> 3, (v & 7) + kMinMatch};
}
constexpr bool isSpacePair(std::uint8_t t) { return t >= 0xC0; }
constexpr bool isLiteralRun(std::uint8_t t) { return t >= 0x01 && t <= 0x08; }
// Bytes that cannot stand for themselves and must travel in a literal run.
constexpr bool needsEscape(std::uint8_t b) { return (b >= 0x01 && b <= 0x08) || b >= 0x80; }

}  // namespace quillon
