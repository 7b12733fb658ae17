// The record decompressor. It is total: every token is checked against the
// input's end and the output's start before it is used, so a damaged or
// hostile record yields the bytes decoded before the fault and a flag, never
// a read or write outside the blocks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillon {

struct DecodeResult {
  std::size_t length = 0;        // bytes written to out
  bool damaged = false;          // decoding stopped at a faulty token
  bool full = false;             // decoding stopped at a token that outCapacity cannot hold
  bool endsInToken = false;      // damaged by a last token that the input's end cuts
  std::size_t damageOffset = 0;  // where that token starts in the input
};

// Decodes in[0, n) into out, which holds outCapacity bytes. Every write is
// checked against it: a token that does not fit stops the decoding with
// `full` and the bytes before it. decompressBound(n) always suffices.
DecodeResult decompressBlock(const std::uint8_t* in, std::size_t n, std::uint8_t* out,
                             std::size_t outCapacity);

// Decodes in[0, n), a later piece of a record cut at a token boundary, so
// that a record too large to hold can be decoded a piece at a time. out
// begins with the `history` bytes decoded just before the piece (the last
// kMaxDistance of them are all a reference can reach), and the new bytes
// follow them; the result counts only the new bytes. outCapacity counts
// the history too; history + decompressBound(n) always suffices.
DecodeResult decompressContinued(const std::uint8_t* in, std::size_t n, std::uint8_t* out,
                                 std::size_t history, std::size_t outCapacity);

// The length of the longest start of in[0, n) made of whole tokens: where
// a piece of a record may end without cutting a token.
std::size_t wholeTokensLength(const std::uint8_t* in, std::size_t n);

}  // namespace quillon
