// Mobipocket's Huffman/CDIC compression (17480). A HUFF record holds the
// code tables: at byte 8 the offset of 256 four-byte entries indexed by a
// code's first 8 bits (code length in bits 0-4, "the length is final" in
// bit 7, the largest code of that length in bits 8-31), at byte 12 the
// offset of 32 pairs of four-byte numbers, the smallest and largest code of
// each length from 1 to 32. The CDIC records that follow hold the phrases a
// code stands for: at byte 8 the count of phrases of the book, at byte 12
// the bits of an index within one record (a record holds 2^bits phrases,
// the last fewer); from byte 16 a two-byte offset per phrase (counted from
// byte 16), and at each offset a two-byte length (bits 0-14) whose top bit
// says the phrase is plain bytes; without it the phrase is itself coded
// and is decoded, once, where it is first used.
//
// Every offset, length and index is checked; a phrase that refers back to
// itself through others, or nests deeper than kMaxPhraseDepth, is damage.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quillon {

class HuffCdic {
 public:
  static constexpr int kMaxPhraseDepth = 32;
  // A coded phrase decodes to at most this; all of them together to at
  // most kMaxCached (real books' phrases are a few bytes each).
  static constexpr std::size_t kMaxPhraseSize = 64 * 1024;
  static constexpr std::size_t kMaxCached = 64u << 20;

  // False (and why in `why`) when the tables are unsound.
  bool load(std::span<const std::uint8_t> huff,
            std::span<const std::span<const std::uint8_t>> cdics, std::string& why);

  // Appends the text of a record to out, never growing it past limit.
  // False when the record is damaged (out holds what came before) or the
  // limit was reached (full is set).
  bool decode(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out, std::size_t limit,
              bool& full);

 private:
  struct Phrase {
    std::span<const std::uint8_t> bytes;
    bool plain = false;
    std::uint8_t state = 0;  // coded phrases: 0 not decoded, 1 being decoded, 2 decoded
    std::vector<std::uint8_t> decoded;
  };
  bool decodeBits(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out,
                  std::size_t limit, bool& full, int depth);

  std::array<std::uint32_t, 256> codeLength_{};
  std::array<bool, 256> final_{};
  std::array<std::uint32_t, 256> maxCode_{};
  std::array<std::uint64_t, 33> minByLength_{};
  std::array<std::uint64_t, 33> maxByLength_{};
  std::vector<Phrase> phrases_;
  std::size_t cached_ = 0;
};

}  // namespace quillon
