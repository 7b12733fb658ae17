/*
 * Decodes bit-packed text in which each code stands for a phrase of a dictionary. load checks the
 * HUFF and CDIC records and builds the code tables and phrase list; decode needs a load that
 * returned true. A phrase can itself be coded: decodeBits then calls itself and stores the result
 * in the phrase for later use. Phrases are views into the CDIC records, which must stay in memory
 * while decoding goes on, and the stored results make decode change the object.
 */
#include "palm/huffcdic.h"

#include <algorithm>
#include <cstring>

#include "format/byte_order.h"

namespace quillon {

namespace {

bool hasMark(std::span<const std::uint8_t> r, const char* mark) {
  // 16 bytes cover the header fields read at 8 and 12 in both kinds of record.
  return r.size() >= 16 && std::memcmp(r.data(), mark, 4) == 0;
}

// The 32 bits from bit `pos` on (the first bit the top one), zeros past the end.
std::uint32_t bitsAt(std::span<const std::uint8_t> in, std::uint64_t pos) {
  std::uint64_t window = 0;
  std::size_t byte = static_cast<std::size_t>(pos / 8);
  for (std::size_t i = 0; i < 5; ++i) {
    window <<= 8;
    if (byte + i < in.size()) window |= in[byte + i];
  }
  // Bits that start inside a byte can touch five bytes. For pos 11 the window starts at bit 8: the
  // shift by 5 drops the low end and the cast drops bits 8 to 10, leaving bits 11 to 42.
  return static_cast<std::uint32_t>(window >> (8 - pos % 8));
}

}  // namespace

bool HuffCdic::load(std::span<const std::uint8_t> huff,
                    std::span<const std::span<const std::uint8_t>> cdics, std::string& why) {
  phrases_.clear();
  cached_ = 0;
  if (!hasMark(huff, "HUFF")) {
    why = "the HUFF record is missing";
    return false;
  }
  std::uint32_t byFirst = loadBE32(huff.data() + 8);
  std::uint32_t byLength = loadBE32(huff.data() + 12);
  // Each offset is compared with the size before it is subtracted, so no difference wraps.
  if (byFirst > huff.size() || huff.size() - byFirst < 256 * 4 || byLength > huff.size() ||
      huff.size() - byLength < 64 * 4) {
    why = "the HUFF record's tables point outside it";
    return false;
  }
  for (std::size_t i = 0; i < 256; ++i) {
    std::uint32_t v = loadBE32(huff.data() + byFirst + 4 * i);
    std::uint32_t length = v & 0x1F;
    // A code of length 0 would not move pos forward in decodeBits.
    if (length == 0) {
      why = "the HUFF record holds a code of length 0";
      return false;
    }
    codeLength_[i] = length;
    final_[i] = (v & 0x80) != 0;
    // The largest code of this length, aligned to the top of 32 bits with the free bits set: value
    // 5 and length 3 give (6 << 29) - 1 = 0xBFFFFFFF. 64 bits are needed, as the shifted value can
    // reach 2^32.
    maxCode_[i] = static_cast<std::uint32_t>((((std::uint64_t{v >> 8}) + 1) << (32 - length)) - 1);
  }
  for (std::size_t l = 1; l <= 32; ++l) {
    std::uint64_t lo = loadBE32(huff.data() + byLength + 8 * (l - 1));
    std::uint64_t hi = loadBE32(huff.data() + byLength + 8 * (l - 1) + 4);
    // Aligned like maxCode_, so both bounds compare directly with the 32 bits read from the input.
    minByLength_[l] = (lo << (32 - l)) & 0xFFFFFFFFu;
    maxByLength_[l] = (((hi + 1) << (32 - l)) - 1) & 0xFFFFFFFFu;
  }
  for (auto cdic : cdics) {
    if (!hasMark(cdic, "CDIC")) {
      why = "a CDIC record is missing";
      return false;
    }
    std::uint32_t total = loadBE32(cdic.data() + 8);
    std::uint32_t bits = loadBE32(cdic.data() + 12);
    // total counts the phrases of all CDIC records together, so it cannot be below the number
    // already loaded.
    if (bits > 16 || total < phrases_.size()) {
      why = "a CDIC record's counts are unsound";
      return false;
    }
    // The last record may be only partly used: with bits 10 and total 2500, three records give
    // 1024, 1024 and 452 phrases.
    std::size_t n = std::min<std::size_t>(std::size_t{1} << bits, total - phrases_.size());
    if ((cdic.size() - 16) / 2 < n) {
      why = "a CDIC record is shorter than its phrase table";
      return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
      // Phrase offsets count from the end of the 16-byte header.
      std::size_t at = 16 + std::size_t{loadBE16(cdic.data() + 16 + 2 * i)};
      if (at > cdic.size() || cdic.size() - at < 2) {
        why = "a CDIC phrase points outside its record";
        return false;
      }
      // The top bit marks a plain phrase, the other 15 hold its length: 0x8005 is five plain
      // bytes.
      std::uint16_t v = loadBE16(cdic.data() + at);
      std::size_t length = v & 0x7FFF;
      if (cdic.size() - at - 2 < length) {
        why = "a CDIC phrase runs past its record";
        return false;
      }
      Phrase p;
      p.bytes = cdic.subspan(at + 2, length);
      p.plain = (v & 0x8000) != 0;
      phrases_.push_back(std::move(p));
    }
  }
  return true;
}

bool HuffCdic::decode(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out,
                      std::size_t limit, bool& full) {
  full = false;
  cached_ = std::min(cached_, kMaxCached);
  return decodeBits(in, out, limit, full, 0);
}

bool HuffCdic::decodeBits(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out,
                          std::size_t limit, bool& full, int depth) {
  const std::uint64_t total = std::uint64_t{in.size()} * 8;
  std::uint64_t pos = 0;
  while (pos < total) {
    std::uint32_t code = bitsAt(in, pos);
    std::uint32_t first = code >> 24;
    std::uint32_t length = codeLength_[first];
    std::uint64_t max = maxCode_[first];
    // The first eight bits do not settle the length here, so it grows until the code reaches the
    // minimum for that length.
    if (!final_[first]) {
      while (length <= 32 && code < minByLength_[length]) ++length;
      if (length > 32) return false;
      max = maxByLength_[length];
    }
    // The bits left over at the end of a record are padding.
    if (length > total - pos) break;
    // Keeps the subtraction below from wrapping.
    if (max < code) return false;
    // Phrases are numbered down from the largest code. With max 0xBFFFFFFF and length 3, bits 101
    // give 0 and bits 100 give 1.
    std::uint64_t index = (max - code) >> (32 - length);
    if (index >= phrases_.size()) return false;
    Phrase& p = phrases_[static_cast<std::size_t>(index)];
    std::span<const std::uint8_t> bytes = p.bytes;
    if (!p.plain) {
      // State 1 means the phrase is being decoded further up, so it contains itself. The depth
      // bounds chains of different phrases.
      if (p.state == 1 || depth >= kMaxPhraseDepth) return false;
      if (p.state == 0) {
        p.state = 1;
        std::vector<std::uint8_t> decoded;
        bool phraseFull = false;
        bool ok = decodeBits(p.bytes, decoded, kMaxPhraseSize, phraseFull, depth + 1);
        Phrase& q = phrases_[static_cast<std::size_t>(index)];
        if (!ok || kMaxCached - cached_ < decoded.size()) {
          // Back to undecoded, or a later attempt would take the phrase for a cycle.
          q.state = 0;
          return false;
        }
        cached_ += decoded.size();
        q.decoded = std::move(decoded);
        q.state = 2;
      }
      bytes = phrases_[static_cast<std::size_t>(index)].decoded;
    }
    // A phrase goes in whole or not at all; what was decoded before it stays in out. The min makes
    // the room 0 when out is already past the limit.
    if (bytes.size() > limit - std::min(limit, out.size())) {
      full = true;
      return false;
    }
    out.insert(out.end(), bytes.begin(), bytes.end());
    pos += length;
  }
  return true;
}

}  // namespace quillon
