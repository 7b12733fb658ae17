// The record compressor. Its output is fixed to the byte: at each position
// the longest string of 3 to 10 bytes that also starts within the 2047 bytes
// before it (and does not reach the record's last byte) becomes a
// back-reference to its earliest start there; every other byte is a literal,
// with a space folded into the following byte 0x40..0x7F, and adjacent
// escaped bytes merged into literal runs of up to eight.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillon {

// Compresses src[0, n) into out, which holds at least compressBound(n)
// bytes. Returns the compressed length. This is the fast search.
std::size_t compressBlock(const std::uint8_t* src, std::size_t n, std::uint8_t* out);

// The same bytes by the plain scan: every candidate length is searched for
// from the start of the window. Kept as the reference the tests and
// benchmarks compare the fast search against.
std::size_t compressBlockReference(const std::uint8_t* src, std::size_t n, std::uint8_t* out);

// The smallest j with s <= j <= p such that the q - p bytes at j equal the
// q - p bytes at p; j = p always qualifies.
std::size_t findInWindow(const std::uint8_t* src, std::size_t s, std::size_t q, std::size_t p);

// Writes the tokens of phase one: literals (with the deferred space) and
// back-references. out must hold compressBound of the input length.
struct TokenWriter {
  std::uint8_t* out;
  std::size_t m = 0;
  bool pendingSpace = false;

  void emitLiteral(std::uint8_t b);
  void emitBackReference(std::size_t distance, std::size_t length);
  // Flushes a pending space, merges adjacent escapes; returns the final length.
  std::size_t finish();
};

// Phase two, in place: runs of adjacent escape pairs (0x01, b) become one
// literal run of up to eight bytes. Returns the new length.
std::size_t mergeEscapes(std::uint8_t* out, std::size_t m);

}  // namespace quillon
