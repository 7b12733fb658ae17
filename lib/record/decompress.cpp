#include "record/decompress.h"

#include <bit>
#include <cstring>

#include "record/token_format.h"

namespace quillon {

namespace {

// Tokens this far from the input's end can be read 8 bytes at a time (a
// literal run reads up to 9 bytes from its start, a reference 2).
constexpr std::size_t kInputMargin = 16;

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

inline std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) {
    // Byte k of the word must be p[k] for the scan below.
    std::uint64_t r = 0;
    for (int k = 0; k < 8; ++k) r |= std::uint64_t{p[k]} << (8 * k);
    v = r;
  }
  return v;
}

inline void copy8(std::uint8_t* to, const std::uint8_t* from) { std::memcpy(to, from, 8); }

// Zero exactly when all eight bytes of w are 0x09..0x7F, tokens standing
// for themselves. Otherwise the lowest byte with its high bit set here is
// the first that is not one: 0x00..0x08 wrap when 9 is taken from them, and
// bytes from 0x80 carry their own high bit. (The borrow of a wrapping byte
// can flag bytes above it too, never below.) 0x00 stands for itself but is
// flagged with the others and written by the token step.
inline std::uint64_t notPlain(std::uint64_t w) {
  return (w & kHighs) | ((w - 9 * kOnes) & ~w & kHighs);
}

// The most one step of the wide loop writes from where it starts: up to 7
// plain bytes, then a reference copied as two words.
constexpr std::size_t kWideStepRoom = 7 + 16;

// Decodes in[0, n) to out[0, capacity) from out[start] on; out[0, start)
// is what a reference may reach before the new bytes.
DecodeResult decodeFrom(const std::uint8_t* in, std::size_t n, std::uint8_t* out, std::size_t start,
                        std::size_t capacity) {
  DecodeResult r;
  std::size_t i = 0;
  std::size_t j = start;
  // The wide loop runs while a whole step fits in out; the byte-wise loop
  // checks each token against the input's end, the reference's reach and
  // the room left, so no capacity can be written past.
  auto stop = [&](std::size_t tokenStart, bool full) {
    r.length = j - start;
    r.damaged = !full;
    r.full = full;
    r.damageOffset = tokenStart;
    return r;
  };
  auto damaged = [&](std::size_t tokenStart) { return stop(tokenStart, false); };
  auto cutOff = [&](std::size_t tokenStart) {
    r.endsInToken = true;
    return stop(tokenStart, false);
  };
  if (start > capacity) return stop(0, true);

  // Far from the end: bytes standing for themselves go 8 at a time, literal
  // runs and references as whole words.
  while (n - i >= kInputMargin && capacity - j >= kWideStepRoom) {
    std::uint64_t w = load64(in + i);
    std::uint64_t special = notPlain(w);
    if (special == 0) {
      copy8(out + j, in + i);
      i += 8;
      j += 8;
      continue;
    }
    // The plain bytes before the first other one, copied as a whole word.
    std::size_t plain = static_cast<std::size_t>(std::countr_zero(special)) / 8;
    copy8(out + j, in + i);
    i += plain;
    j += plain;
    std::size_t tokenStart = i;
    std::uint8_t t = in[i++];
    if (t == 0x00) {
      out[j++] = t;  // a zero is flagged by the scan but stands for itself
    } else if (t <= kMaxLiteralRun) {
      // i + 8 < n here, so the run and the word it is copied in are inside.
      copy8(out + j, in + i);
      i += t;
      j += t;
    } else if (t >= 0xC0) {
      out[j] = 0x20;
      out[j + 1] = static_cast<std::uint8_t>(t ^ 0x80);
      j += 2;
    } else {
      const auto [distance, length] = readBackReference(t, in[i++]);
      if (distance == 0 || distance > j) return damaged(tokenStart);
      std::uint8_t* dst = out + j;
      const std::uint8_t* from = dst - distance;
      if (distance >= 8) {
        // Two words, in order: the second may read bytes the first wrote,
        // which is what a byte-at-a-time copy would read there too.
        copy8(dst, from);
        copy8(dst + 8, from + 8);
      } else {
        // The copy runs into the bytes it produces: distance 1, length 10
        // after "a" gives eleven "a". memcpy and memmove would both copy the
        // source as it was, so these go one byte at a time.
        for (std::size_t k = 0; k < length; ++k) dst[k] = from[k];
      }
      j += length;
    }
  }

  // The last few tokens (or those near the end of out), each checked
  // against the input's end and the room left.
  while (i < n) {
    std::size_t tokenStart = i;
    std::uint8_t t = in[i++];
    if (t < 0x80) {
      if (t == 0x00 || t > kMaxLiteralRun) {
        if (j == capacity) return stop(tokenStart, true);
        out[j++] = t;
        continue;
      }
      if (t > n - i) return cutOff(tokenStart);  // run cut off by the record's end
      if (t > capacity - j) return stop(tokenStart, true);
      std::memcpy(out + j, in + i, t);
      i += t;
      j += t;
    } else if (t >= 0xC0) {
      if (capacity - j < 2) return stop(tokenStart, true);
      out[j++] = 0x20;
      out[j++] = static_cast<std::uint8_t>(t ^ 0x80);
    } else {
      if (i == n) return cutOff(tokenStart);  // second byte missing
      const auto [distance, length] = readBackReference(t, in[i++]);
      if (distance == 0 || distance > j) return damaged(tokenStart);
      if (length > capacity - j) return stop(tokenStart, true);
      std::uint8_t* dst = out + j;
      const std::uint8_t* from = dst - distance;
      // Byte by byte: the copy may run into the bytes it produces.
      for (std::size_t k = 0; k < length; ++k) dst[k] = from[k];
      j += length;
    }
  }
  r.length = j - start;
  return r;
}

}  // namespace

DecodeResult decompressBlock(const std::uint8_t* in, std::size_t n, std::uint8_t* out,
                             std::size_t outCapacity) {
  return decodeFrom(in, n, out, 0, outCapacity);
}

DecodeResult decompressContinued(const std::uint8_t* in, std::size_t n, std::uint8_t* out,
                                 std::size_t history, std::size_t outCapacity) {
  return decodeFrom(in, n, out, history, outCapacity);
}

std::size_t wholeTokensLength(const std::uint8_t* in, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t t = in[i];
    const std::size_t size = isLiteralRun(t) ? 1u + t : isBackReference(t) ? 2u : 1u;
    if (size > n - i) break;
    i += size;
  }
  return i;
}

}  // namespace quillon
