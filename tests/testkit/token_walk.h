// The compressed record format read token by token, the slow and obvious
// way, from its rules alone:
//
//   0x00, 0x09..0x7F   the byte itself
//   0x01..0x08         literal run: that many following bytes, as they are
//   0x80..0xBF + 1     back-reference: v = the two bytes big-endian,
//                      distance (v & 0x3FFF) >> 3, length (v & 7) + 3,
//                      copied a byte at a time so that it may overlap itself
//   0xC0..0xFF         space pair: 0x20, then the token byte XOR 0x80
//
// It shares no code with the program's decoder or compressor, so that a
// fault in their reading of the format does not hide in the model too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "testkit/bytes.h"

namespace quillon::testkit {

enum class TokenKind { plain, literalRun, backReference, spacePair };

struct Token {
  TokenKind kind = TokenKind::plain;
  std::size_t offset = 0;    // of its first byte in the record
  std::size_t size = 0;      // bytes it takes in the record
  std::size_t outputAt = 0;  // bytes decoded before it
  std::size_t length = 0;    // bytes it decodes to
  std::size_t distance = 0;  // back-references only
};

// Why a walk stopped before the record's end.
enum class WalkFault { none, literalRunCutOff, backReferenceCutOff, distanceZero, beforeStart };
const char* describe(WalkFault fault);

struct TokenWalk {
  std::vector<Token> tokens;  // the sound tokens before any fault, in order
  Bytes decoded;              // what they decode to
  WalkFault fault = WalkFault::none;
  std::size_t faultOffset = 0;  // where the faulty token starts
};

TokenWalk walkTokens(const std::uint8_t* record, std::size_t n);
TokenWalk walkTokens(const Bytes& record);

// Empty when the record is one the compressor may write for an input of
// inputLength bytes: every token whole and sound; no back-reference covering
// the input's last byte; literal runs carrying only the bytes 0x01..0x08
// and 0x80..0xFF; no run of fewer than eight bytes followed directly by
// another run; and the tokens decoding to inputLength bytes. Otherwise the
// first rule broken, and where.
std::string compressorRuleBroken(const std::uint8_t* record, std::size_t n,
                                 std::size_t inputLength);
std::string compressorRuleBroken(const Bytes& record, std::size_t inputLength);

}  // namespace quillon::testkit
