#include "text/utf8_to_charset.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "text/byte_scan.h"
#include "text/unicode.h"

namespace quillon {
namespace {

// Length of the sequence that lead byte b starts, 0 when b starts none
// (a continuation byte, C0, C1 or F5..FF).
std::size_t sequenceLength(std::uint8_t b) {
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

// Whether b may stand at position i (from 1) of the sequence that lead
// starts. The second byte's range after E0, ED, F0 and F4 shuts out
// overlong forms, surrogates and code points beyond U+10FFFF.
bool continues(std::uint8_t lead, std::size_t i, std::uint8_t b) {
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (i == 1) {
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  }
  return b >= low && b <= high;
}

char32_t decode(const std::uint8_t* s, std::size_t length) {
  switch (length) {
    case 2:
      return static_cast<char32_t>((s[0] & 0x1F) << 6 | (s[1] & 0x3F));
    case 3:
      return static_cast<char32_t>((s[0] & 0x0F) << 12 | (s[1] & 0x3F) << 6 | (s[2] & 0x3F));
    default:
      return static_cast<char32_t>((s[0] & 0x07) << 18 | (s[1] & 0x3F) << 12 | (s[2] & 0x3F) << 6 |
                                   (s[3] & 0x3F));
  }
}

// The number of bits set in each byte value.
constexpr std::array<std::uint8_t, 256> kBitCount = [] {
  std::array<std::uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    t[i] = static_cast<std::uint8_t>(std::popcount(static_cast<unsigned>(i)));
  }
  return t;
}();

// Whether the character at s (read no further than end) surely starts a
// cluster, by its first bytes (a code point plainStarter knows); false when
// it may not or is not there yet.
bool beforeStarter(const std::uint8_t* s, const std::uint8_t* end) {
  if (s >= end) return false;
  std::uint8_t b = *s;
  if (b < 0x80) return true;
  if (b >= 0xC2 && b <= 0xCB) return true;                            // U+0080..U+02FF
  if (b >= 0xCE && b <= 0xD1) return true;                            // U+0380..U+047F
  if (b == 0xD3 || b == 0xD4) return true;                            // U+04C0..U+053F
  return b == 0xE2 && s + 1 < end && (s[1] == 0x80 || s[1] == 0x81);  // U+2000..U+207F
}

std::size_t cacheSlot(char32_t c) { return (c ^ (c >> 8)) & 0xFF; }

bool utf16Mark(std::uint8_t a, std::uint8_t b, Utf8Fault::Bom& bom) {
  if (a == 0xFF && b == 0xFE) bom = Utf8Fault::Bom::utf16le;
  if (a == 0xFE && b == 0xFF) bom = Utf8Fault::Bom::utf16be;
  return bom != Utf8Fault::Bom::none;
}

}  // namespace

const char* byteOrderMarkNote(const Utf8Fault& fault) {
  switch (fault.bom) {
    case Utf8Fault::Bom::utf16le:
      return " (a UTF-16 little-endian byte order mark)";
    case Utf8Fault::Bom::utf16be:
      return " (a UTF-16 big-endian byte order mark)";
    case Utf8Fault::Bom::none:
      break;
  }
  return "";
}

std::size_t utf8SequenceAt(const std::uint8_t* s, std::size_t n, std::size_t& skip) {
  std::size_t length = sequenceLength(s[0]);
  std::size_t k = 1;
  while (k < length && k < n && continues(s[0], k, s[k])) ++k;
  skip = k;
  return length != 0 && k == length ? length : 0;
}

Utf8ToCharset::Utf8ToCharset(const Charset& set) : set_(set) {}

void Utf8ToCharset::countLineEnd(std::uint64_t offset, std::uint8_t b) {
  if (b == '\r' || (b == '\n' && !crBefore_)) ++line_;
  if (b == '\r' || b == '\n') lineStart_ = offset + 1;
  crBefore_ = b == '\r';
}

void Utf8ToCharset::setFault(std::uint64_t offset) {
  fault_.found = true;
  fault_.line = line_;
  fault_.byte = offset - lineStart_ + 1;
  clusterLength_ = 0;
  clusterCount_ = 0;
  partialLength_ = 0;
}

void Utf8ToCharset::startOutput(std::vector<std::uint8_t>& out, std::size_t n) {
  out_ = &out;
  start_ = out.size();
  out.resize(start_ + n + kSlack);
  w_ = out.data() + start_;
  limit_ = out.data() + out.size();
}

void Utf8ToCharset::endOutput() {
  out_->resize(static_cast<std::size_t>(w_ - out_->data()));
  out_ = nullptr;
}

void Utf8ToCharset::put(const std::uint8_t* bytes, std::size_t k) {
  if (k == 0) return;
  // Room for these bytes and for a byte of output per byte of input left,
  // plus a block: the ASCII copies store whole blocks.
  std::size_t need = k + static_cast<std::size_t>(inEnd_ - scan_) + 2 * kScanBlock;
  if (static_cast<std::size_t>(limit_ - w_) < need) {
    std::size_t used = static_cast<std::size_t>(w_ - out_->data());
    out_->resize(std::max(2 * out_->size(), used + need));
    w_ = out_->data() + used;
    limit_ = out_->data() + out_->size();
  }
  std::memcpy(w_, bytes, k);
  w_ += k;
}

void Utf8ToCharset::addCodePoint(char32_t c, const std::uint8_t* bytes, std::size_t length) {
  crBefore_ = false;
  if (!started_) {
    started_ = true;
    if (c == 0xFEFF) return;  // the byte order mark
  }
  bool starter = plainStarter(c) || startsCluster(c);
  if (starter) {
    flushCluster();
  } else if (clusterCount_ == 0 && asciiBefore_) {
    // A mark after ASCII written in this call: the character takes it back.
    --w_;
    cluster_[0] = *w_;
    clusterFirst_ = *w_;
    clusterLength_ = 1;
    clusterCount_ = 1;
  } else if (clusterCount_ >= kMaxCluster) {
    flushCluster();
  }
  asciiBefore_ = false;
  if (clusterCount_ == 0) clusterFirst_ = c;
  std::memcpy(cluster_ + clusterLength_, bytes, length);
  clusterLength_ += length;
  ++clusterCount_;
  clusterLine_ = line_;
}

void Utf8ToCharset::tallyHits(CacheEntry& e) {
  if (e.hits != 0 && e.point != 0) tally_[e.point] += e.hits;
  e.hits = 0;
}

void Utf8ToCharset::tallyNfc() {
  for (std::int32_t c : nfc_) {
    if (c >= 0x80) ++tally_[static_cast<char32_t>(c)];
  }
}

void Utf8ToCharset::flushCluster() {
  if (clusterCount_ == 0) return;
  std::uint64_t unmapped = 0;
  if (clusterCount_ == 1 && clusterFirst_ < 0x80) {
    std::uint8_t b = static_cast<std::uint8_t>(clusterFirst_);
    put(&b, 1);
  } else if (clusterCount_ == 1) {
    CacheEntry& e = cache_[cacheSlot(clusterFirst_)];
    if (e.c != clusterFirst_) {
      scratch_.clear();
      composeClusters(cluster_, clusterLength_, nfc_);
      std::uint8_t count = 0;
      for (std::int32_t c : nfc_) {
        if (!writeInCharset(set_, static_cast<char32_t>(c), scratch_)) ++count;
      }
      if (scratch_.size() <= sizeof e.bytes && nfc_.size() == 1) {
        tallyHits(e);
        e.c = clusterFirst_;
        e.length = static_cast<std::uint8_t>(scratch_.size());
        e.unmapped = count;
        e.point = nfc_[0] >= 0x80 ? static_cast<char32_t>(nfc_[0]) : 0;
        std::copy(scratch_.begin(), scratch_.end(), e.bytes);
      } else {
        put(scratch_.data(), scratch_.size());
        unmapped = count;
        tallyNfc();
      }
    }
    if (e.c == clusterFirst_) {
      put(e.bytes, e.length);
      unmapped = e.unmapped;
      ++e.hits;
    }
  } else {
    scratch_.clear();
    composeClusters(cluster_, clusterLength_, nfc_);
    for (std::int32_t c : nfc_) {
      if (!writeInCharset(set_, static_cast<char32_t>(c), scratch_)) ++unmapped;
    }
    tallyNfc();
    put(scratch_.data(), scratch_.size());
  }
  if (unmapped > 0) {
    if (unmapped_ == 0) firstUnmappedLine_ = clusterLine_;
    unmapped_ += unmapped;
  }
  clusterLength_ = 0;
  clusterCount_ = 0;
}

bool Utf8ToCharset::takePartial(const std::uint8_t*& p, const std::uint8_t* end) {
  std::uint8_t lead = partial_[0];
  std::size_t length = sequenceLength(lead);
  if (length == 0) {  // FF or FE at the start: one more byte tells UTF-16
    utf16Mark(lead, *p, fault_.bom);
    setFault(0);
    return false;
  }
  while (partialLength_ < length && p < end) {
    if (!continues(lead, partialLength_, *p)) {
      setFault(partialOffset_);
      return false;
    }
    partial_[partialLength_++] = *p++;
  }
  if (partialLength_ < length) return true;
  partialLength_ = 0;
  scan_ = p;
  addCodePoint(decode(partial_, length), partial_, length);
  return true;
}

void Utf8ToCharset::feed(const std::uint8_t* in, std::size_t n, std::vector<std::uint8_t>& out) {
  if (fault_.found || n == 0) return;
  startOutput(out, n);
  const std::uint8_t* p = in;
  const std::uint8_t* end = in + n;
  inEnd_ = end;
  scan_ = p;
  if (partialLength_ > 0 && !takePartial(p, end)) {
    endOutput();
    return;
  }
  while (p < end) {
    // A run of ASCII, copied a block at a time, its line ends counted on
    // the way. The copy stores whole blocks and keeps what is ASCII.
    const std::uint8_t* q = p;
    bool stopped = false;
    if (clusterCount_ != 0 && q < end && *q < 0x80) {
      scan_ = q;
      flushCluster();
    }
    std::uint8_t* w = w_;
    std::uint64_t line = line_;
    const std::uint8_t* lineStart = nullptr;  // after the last line end, if one is seen
    std::uint32_t crBefore = crBefore_;
    while (end - q >= static_cast<std::ptrdiff_t>(kScanBlock)) {
      ScanBlock block(q);
      std::memcpy(w, q, kScanBlock);
      std::uint32_t high = block.high();
      std::uint32_t lf = block.equal('\n');
      std::uint32_t cr = block.equal('\r');
      std::size_t length = kScanBlock;
      if (high != 0) {
        length = static_cast<std::size_t>(std::countr_zero(high));
        std::uint32_t before = (1u << length) - 1;
        lf &= before;
        cr &= before;
        stopped = true;
      }
      // Without branches: line ends come at random places. A line ends
      // at each CR and at each LF not right after a CR.
      std::uint32_t ends = cr | (lf & ~(cr << 1 | crBefore));
      line += kBitCount[ends & 0xFF] + kBitCount[ends >> 8];
      auto after = static_cast<std::size_t>(32 - std::countl_zero(lf | cr));
      lineStart = after != 0 ? q + after : lineStart;
      crBefore = length != 0 ? (cr >> (length - 1)) & 1 : crBefore;
      q += length;
      w += length;
      if (stopped) break;
    }
    line_ = line;
    if (lineStart != nullptr) {
      lineStart_ = chunkOffset_ + static_cast<std::uint64_t>(lineStart - in);
    }
    crBefore_ = crBefore != 0;
    for (; !stopped && q < end && *q < 0x80; ++q) {
      countLineEnd(chunkOffset_ + static_cast<std::uint64_t>(q - in), *q);
      *w++ = *q;
    }
    w_ = w;
    if (q > p) {
      started_ = true;
      asciiBefore_ = true;
      p = q;
      if (p == end) break;
    }
    std::uint8_t lead = *p;
    std::uint64_t offset = chunkOffset_ + static_cast<std::uint64_t>(p - in);
    std::size_t length = sequenceLength(lead);
    if (length == 0) {
      if (offset == 0 && (lead == 0xFF || lead == 0xFE)) {
        if (p + 1 == end) {
          partial_[0] = lead;
          partialLength_ = 1;
          partialOffset_ = 0;
          break;
        }
        utf16Mark(lead, p[1], fault_.bom);
      }
      setFault(offset);
      break;
    }
    std::size_t k = 1;
    while (k < length && p + k < end && continues(lead, k, p[k])) ++k;
    if (k < length) {
      if (p + k < end) {
        setFault(offset);
        break;
      }
      std::memcpy(partial_, p, k);  // cut by the end of this input
      partialLength_ = k;
      partialOffset_ = offset;
      crBefore_ = false;
      break;
    }
    scan_ = p + length;
    char32_t c = decode(p, length);
    // Most often a character of its own, before ASCII or another letter,
    // as ’ or é in English text or the letters of Cyrillic: written from
    // the cache at once.
    if (started_ && plainStarter(c) && beforeStarter(p + length, end)) {
      // The cluster before goes first: it may share c's cache slot, and
      // writing it fills that slot with its own entry.
      flushCluster();
      CacheEntry& e = cache_[cacheSlot(c)];
      if (e.c == c) {
        crBefore_ = false;
        asciiBefore_ = false;
        if (e.length == 1 && limit_ - w_ >= (end - p) + static_cast<std::ptrdiff_t>(kScanBlock)) {
          *w_++ = e.bytes[0];  // one byte written for two or more read: the room stays
        } else {
          put(e.bytes, e.length);
        }
        ++e.hits;
        if (e.unmapped > 0) {
          if (unmapped_ == 0) firstUnmappedLine_ = line_;
          unmapped_ += e.unmapped;
        }
        p += length;
        continue;
      }
    }
    addCodePoint(c, p, length);
    p += length;
  }
  if (asciiBefore_ && !fault_.found) {
    // The last character may take marks from the next call: it is held.
    --w_;
    cluster_[0] = *w_;
    clusterFirst_ = *w_;
    clusterLength_ = 1;
    clusterCount_ = 1;
  }
  asciiBefore_ = false;
  chunkOffset_ += n;
  endOutput();
}

void Utf8ToCharset::finish(std::vector<std::uint8_t>& out) {
  if (fault_.found) return;
  if (partialLength_ > 0) {
    setFault(partialOffset_);
    return;
  }
  startOutput(out, 0);
  inEnd_ = nullptr;
  scan_ = nullptr;
  flushCluster();
  endOutput();
  for (CacheEntry& e : cache_) tallyHits(e);
}

}  // namespace quillon
