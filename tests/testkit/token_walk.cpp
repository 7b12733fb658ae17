/*
 * walkTokens decodes a record from the start, noting where each token sits in the record and in
 * the output, and stops at the first fault. compressorRuleBroken runs that walk, reports its fault
 * if there is one, then checks the token list against the compressor's rules and the decoded size
 * last.
 */
#include "testkit/token_walk.h"

namespace quillon::testkit {

const char* describe(WalkFault fault) {
  switch (fault) {
    case WalkFault::none:
      return "none";
    case WalkFault::literalRunCutOff:
      return "literal run cut off";
    case WalkFault::backReferenceCutOff:
      return "back-reference cut off";
    case WalkFault::distanceZero:
      return "back-reference of distance 0";
    case WalkFault::beforeStart:
      return "back-reference before the record's start";
  }
  return "?";
}

TokenWalk walkTokens(const std::uint8_t* record, std::size_t n) {
  TokenWalk w;
  std::size_t i = 0;
  // Only notes the fault; the break after each call ends the walk, so the faulty token is never
  // listed.
  auto stop = [&w](WalkFault fault, std::size_t at) {
    w.fault = fault;
    w.faultOffset = at;
  };
  while (i < n) {
    Token t;
    t.offset = i;
    t.outputAt = w.decoded.size();
    const std::uint8_t first = record[i];
    if (first >= 0x01 && first <= 0x08) {
      // i < n here, so the subtraction cannot wrap. Record 03 41 42 has two bytes left where three
      // are due, a fault at 0.
      if (n - i - 1 < first) {
        stop(WalkFault::literalRunCutOff, i);
        break;
      }
      t.kind = TokenKind::literalRun;
      t.size = 1 + std::size_t{first};
      t.length = first;
      w.decoded.insert(w.decoded.end(), record + i + 1, record + i + t.size);
    } else if (first >= 0x80 && first <= 0xBF) {
      if (i + 1 == n) {
        stop(WalkFault::backReferenceCutOff, i);
        break;
      }
      const unsigned v = (unsigned{first} << 8) | record[i + 1];
      t.kind = TokenKind::backReference;
      t.size = 2;
      // For 80 0A, v is 0x800A: distance 0x000A >> 3 = 1, length 2 + 3 = 5. After one 'a' this
      // yields five more.
      t.distance = (v & 0x3FFF) >> 3;
      t.length = (v & 7) + 3;
      if (t.distance == 0) {
        stop(WalkFault::distanceZero, i);
        break;
      }
      // Together with the zero test this keeps the copy's index inside decoded.
      if (t.distance > w.decoded.size()) {
        stop(WalkFault::beforeStart, i);
        break;
      }
      // One byte at a time: the copy may read what it has just written.
      for (std::size_t k = 0; k < t.length; ++k)
        w.decoded.push_back(w.decoded[w.decoded.size() - t.distance]);
    } else if (first >= 0xC0) {
      t.kind = TokenKind::spacePair;
      t.size = 1;
      t.length = 2;
      w.decoded.push_back(0x20);
      // 0xE1 gives 0x61, so the pair is " a".
      w.decoded.push_back(static_cast<std::uint8_t>(first ^ 0x80));
    } else {
      t.kind = TokenKind::plain;
      t.size = 1;
      t.length = 1;
      w.decoded.push_back(first);
    }
    w.tokens.push_back(t);
    i += t.size;
  }
  return w;
}

TokenWalk walkTokens(const Bytes& record) { return walkTokens(record.data(), record.size()); }

std::string compressorRuleBroken(const std::uint8_t* record, std::size_t n,
                                 std::size_t inputLength) {
  const TokenWalk w = walkTokens(record, n);
  auto at = [](const char* what, std::size_t offset) {
    return std::string(what) + " at record byte " + std::to_string(offset);
  };
  if (w.fault != WalkFault::none) return at(describe(w.fault), w.faultOffset);
  const Token* previous = nullptr;
  for (const Token& t : w.tokens) {
    if (t.kind == TokenKind::literalRun) {
      // Eight is the longest run a token can hold, so a full run may be followed by another; after
      // a shorter one, at least one byte could have been merged.
      if (previous && previous->kind == TokenKind::literalRun && previous->length < 8)
        return at("adjacent escapes left unmerged", t.offset);
      for (std::size_t k = 1; k < t.size; ++k) {
        const std::uint8_t b = record[t.offset + k];
        if (b == 0x00 || (b >= 0x09 && b <= 0x7F))
          return at("a byte that stands for itself in a literal run", t.offset);
      }
    }
    // For an input of 6 bytes, a reference at output 1 may have length 4 but not 5, as 1 + 5
    // reaches the end. One running past the end is caught here too, before the size check.
    if (t.kind == TokenKind::backReference && t.outputAt + t.length >= inputLength)
      return at("back-reference covering the input's last byte", t.offset);
    previous = &t;
  }
  if (w.decoded.size() != inputLength) {
    return "tokens decode to " + std::to_string(w.decoded.size()) + " bytes, not " +
           std::to_string(inputLength);
  }
  return {};
}

std::string compressorRuleBroken(const Bytes& record, std::size_t inputLength) {
  return compressorRuleBroken(record.data(), record.size(), inputLength);
}

}  // namespace quillon::testkit
