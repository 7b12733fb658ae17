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

// The longest input the fast search is built for: one text record. Longer
// input is compressed by the plain scan, to the same bytes, far more slowly.
inline constexpr std::size_t kMaxRecordSize = 4096;

// Compresses src[0, n) into out, which holds at least compressBound(n)
// bytes (token_format.h). Returns the compressed length. This is the fast
// search for n <= kMaxRecordSize.
std::size_t compressBlock(const std::uint8_t* src, std::size_t n, std::uint8_t* out);

// The same bytes by the plain scan: every candidate length is searched for
// from the start of the window. Kept as the reference the tests and
// benchmarks compare the fast search against.
std::size_t compressBlockReference(const std::uint8_t* src, std::size_t n, std::uint8_t* out);

}  // namespace quillon
