/*
 * Converts UTF-8 text, fed in pieces, to the bytes of a charset and stops at the first malformed
 * sequence, noting its line and byte. feed copies runs of ASCII in bulk, decodes other characters
 * and gathers a character with the marks after it into a cluster, which flushCluster composes and
 * writes. The last cluster, a sequence cut by the end of a piece and the line count carry over to
 * the next feed. finish must follow the last feed, because the final cluster is still held then.
 */
#include "text/utf8_to_charset.h"

#include <algorithm>
#include <cstring>

#include "text/unicode.h"

namespace quillon {
namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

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

// The caller has checked the bytes, and length is 2 to 4, with 4 as the default case. C3 A9 gives
// 3 << 6 | 0x29, which is U+00E9.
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

bool utf16Mark(std::uint8_t a, std::uint8_t b, Utf8Fault::Bom& bom) {
  if (a == 0xFF && b == 0xFE) bom = Utf8Fault::Bom::utf16le;
  if (a == 0xFE && b == 0xFF) bom = Utf8Fault::Bom::utf16be;
  return bom != Utf8Fault::Bom::none;
}

}  // namespace

// n must be at least 1, since s[0] is read at once. skip is set even when the result is 0: E2 82
// 41 returns 0 with skip 2, so a caller can go on at 41.
std::size_t utf8SequenceAt(const std::uint8_t* s, std::size_t n, std::size_t& skip) {
  std::size_t length = sequenceLength(s[0]);
  std::size_t k = 1;
  while (k < length && k < n && continues(s[0], k, s[k])) ++k;
  skip = k;
  return length != 0 && k == length ? length : 0;
}

Utf8ToCharset::Utf8ToCharset(const Charset& set) : set_(set) {}

void Utf8ToCharset::countLines(const std::uint8_t* to) {
  const std::uint8_t* p = counted_;
  if (p >= to) return;
  // The CR that ended the last counted stretch already counted this line, so only its start moves
  // past the LF. With "a\r" and then "\nb", lineStart_ goes from 2 to 3 and line_ stays.
  if (*p == '\n' && crBeforeCounted_)
    lineStart_ = chunkOffset_ + static_cast<std::uint64_t>(p - chunk_) + 1;
  // A line ends at each CR and at each LF not right after a CR.
  std::uint64_t ends = (*p == '\r') | (*p == '\n' && !crBeforeCounted_);
  for (++p; p < to; ++p) ends += (p[0] == '\r') | ((p[0] == '\n') & (p[-1] != '\r'));
  if (ends > 0) {
    const std::uint8_t* last = to - 1;
    while (*last != '\r' && *last != '\n') --last;
    lineStart_ = chunkOffset_ + static_cast<std::uint64_t>(last - chunk_) + 1;
    line_ += ends;
  }
  crBeforeCounted_ = to[-1] == '\r';
  counted_ = to;
}

// at is null when the sequence began in an earlier piece: that feed counted lines to its end, so
// line_ and lineStart_ already fit. The held cluster is dropped unwritten. The byte is counted
// from 1 within the line.
void Utf8ToCharset::setFault(std::uint64_t offset, const std::uint8_t* at) {
  if (at != nullptr) countLines(at);
  fault_.found = true;
  fault_.line = line_;
  fault_.byte = offset - lineStart_ + 1;
  cluster_.clear();
  clusterCount_ = 0;
  partialLength_ = 0;
}

void Utf8ToCharset::addCodePoint(char32_t c, const std::uint8_t* bytes, std::size_t length,
                                 const std::uint8_t* at) {
  if (!started_) {
    started_ = true;
    if (c == 0xFEFF) return;  // the byte order mark
  }
  if (startsCluster(c)) {
    flushCluster();
    cluster_.assign(bytes, bytes + length);
    clusterFirst_ = c;
    clusterCount_ = 1;
  } else {
    // A long run of marks is written in parts, which bounds what is held.
    if (clusterCount_ >= kMaxCluster) flushCluster();
    if (clusterCount_ == 0) clusterFirst_ = c;
    cluster_.insert(cluster_.end(), bytes, bytes + length);
    ++clusterCount_;
  }
  // The line matters only for the first unmapped character, so once that is known this count is
  // left to the end of feed.
  if (firstUnmappedLine_ == 0) {
    countLines(at);
    clusterLine_ = line_;
  }
}

void Utf8ToCharset::flushCluster() {
  if (clusterCount_ == 0) return;
  std::vector<std::uint8_t>& out = *out_;
  std::uint64_t unmapped = 0;
  if (clusterCount_ == 1 && clusterFirst_ < 0x80) {
    out.push_back(static_cast<std::uint8_t>(clusterFirst_));
  } else if (clusterCount_ == 1) {
    // Code points can share a slot, as U+00E9 and U+01E8 both do at E9, so e.c must be compared;
    // the newer one replaces the older.
    CacheEntry& e = cache_[(clusterFirst_ ^ (clusterFirst_ >> 8)) & 0xFF];
    if (e.c != clusterFirst_) {
      std::vector<std::uint8_t>& bytes = scratch_;
      bytes.clear();
      composeClusters(cluster_.data(), cluster_.size(), nfc_);
      std::uint8_t count = 0;
      for (std::int32_t c : nfc_) count += !writeInCharset(set_, static_cast<char32_t>(c), bytes);
      if (bytes.size() <= sizeof e.bytes) {
        e.c = clusterFirst_;
        e.length = static_cast<std::uint8_t>(bytes.size());
        e.unmapped = count;
        std::memcpy(e.bytes, bytes.data(), bytes.size());
      } else {
        // Too long for the entry, which stays as it was: e.c still differs, so the block below
        // does not write a second time.
        out.insert(out.end(), bytes.begin(), bytes.end());
        unmapped = count;
      }
    }
    if (e.c == clusterFirst_) {
      out.insert(out.end(), e.bytes, e.bytes + e.length);
      unmapped = e.unmapped;
    }
  } else {
    composeClusters(cluster_.data(), cluster_.size(), nfc_);
    for (std::int32_t c : nfc_) unmapped += !writeInCharset(set_, static_cast<char32_t>(c), out);
  }
  if (unmapped > 0) {
    if (unmapped_ == 0) firstUnmappedLine_ = clusterLine_;
    unmapped_ += unmapped;
  }
  cluster_.clear();
  clusterCount_ = 0;
}

// Completes the sequence the last piece cut, moving p past the bytes used. True may also mean that
// this piece ran out too, with p at end; false means a fault was set.
bool Utf8ToCharset::takePartial(const std::uint8_t*& p, const std::uint8_t* end) {
  std::uint8_t lead = partial_[0];
  std::size_t length = sequenceLength(lead);
  if (length == 0) {  // FF or FE at the start: one more byte tells UTF-16
    utf16Mark(lead, *p, fault_.bom);
    setFault(0, nullptr);
    return false;
  }
  while (partialLength_ < length && p < end) {
    if (!continues(lead, partialLength_, *p)) {
      setFault(partialOffset_, nullptr);
      return false;
    }
    partial_[partialLength_++] = *p++;
  }
  if (partialLength_ < length) return true;
  std::uint8_t bytes[4];
  std::memcpy(bytes, partial_, length);
  partialLength_ = 0;
  // Passing chunk_ counts nothing new: the lead byte's line was reached when the earlier feed
  // ended.
  addCodePoint(decode(bytes, length), bytes, length, chunk_);
  return true;
}

void Utf8ToCharset::feed(const std::uint8_t* in, std::size_t n, std::vector<std::uint8_t>& out) {
  if (fault_.found || n == 0) return;
  if (out.capacity() - out.size() < n + 16) {
    out.reserve(std::max(out.size() + n + 16, 2 * out.capacity()));
  }
  out_ = &out;
  chunk_ = in;
  counted_ = in;
  const std::uint8_t* p = in;
  const std::uint8_t* end = in + n;
  if (partialLength_ > 0 && !takePartial(p, end)) return;
  while (p < end) {
    // A run of ASCII: 8 bytes at a time while none has its high bit set.
    const std::uint8_t* q = p;
    while (end - q >= 8) {
      std::uint64_t w;
      std::memcpy(&w, q, 8);
      if ((w & kHighBits) != 0) break;
      q += 8;
    }
    while (q < end && *q < 0x80) ++q;
    if (q > p) {
      started_ = true;
      flushCluster();
      // Its last character may take marks that follow: it is held.
      out.insert(out.end(), p, q - 1);
      // clusterLine_ can stay stale here: a lone ASCII character is written as it is, and a mark
      // that joins it sets the line in addCodePoint.
      cluster_.assign(1, q[-1]);
      clusterFirst_ = q[-1];
      clusterCount_ = 1;
      p = q;
      if (p == end) break;
    }
    std::uint8_t lead = *p;
    std::uint64_t offset = chunkOffset_ + static_cast<std::uint64_t>(p - in);
    std::size_t length = sequenceLength(lead);
    if (length == 0) {
      // Only the very first byte of the text can open a UTF-16 mark. If it is alone in its piece,
      // the fault waits for the next byte, or for finish.
      if (offset == 0 && (lead == 0xFF || lead == 0xFE)) {
        if (p + 1 == end) {
          partial_[0] = lead;
          partialLength_ = 1;
          partialOffset_ = 0;
          break;
        }
        utf16Mark(lead, p[1], fault_.bom);
      }
      setFault(offset, p);
      break;
    }
    std::size_t k = 1;
    while (k < length && p + k < end && continues(lead, k, p[k])) ++k;
    if (k < length) {
      // A wrong byte is a fault, but running out of input is not yet one: E2 41 fails here, while
      // E2 at the end is kept.
      if (p + k < end) {
        setFault(offset, p);
        break;
      }
      std::memcpy(partial_, p, k);  // cut by the end of this input
      partialLength_ = k;
      partialOffset_ = offset;
      break;
    }
    addCodePoint(decode(p, length), p, length, p);
    p += length;
  }
  // Must run before the piece goes away, because counted_ points into it and the next feed resets
  // it.
  if (!fault_.found) countLines(end);
  chunkOffset_ += n;
}

void Utf8ToCharset::finish(std::vector<std::uint8_t>& out) {
  if (fault_.found) return;
  // No more bytes can complete the sequence, so it is a fault at its lead byte.
  if (partialLength_ > 0) {
    setFault(partialOffset_, nullptr);
    return;
  }
  out_ = &out;
  flushCluster();
}

}  // namespace quillon
