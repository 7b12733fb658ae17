#include "record/decompress.h"

#include <cassert>
#include <cstring>

#include "record/token_format.h"

namespace quillon {

DecodeResult decompressBlock(const std::uint8_t* in, std::size_t n, std::uint8_t* out,
                             std::size_t outCapacity) {
  assert(outCapacity >= decompressBound(n));
  (void)outCapacity;
  DecodeResult r;
  std::size_t i = 0;
  std::size_t j = 0;
  // Each token's output is bounded by five times the input it occupies, so
  // the output bound holds by construction; only the input's end and the
  // reference's reach need checking.
  auto damaged = [&](std::size_t tokenStart) {
    r.length = j;
    r.damaged = true;
    r.damageOffset = tokenStart;
    return r;
  };
  while (i < n) {
    std::size_t tokenStart = i;
    std::uint8_t t = in[i++];
    if (t < 0x80) {
      if (t == 0x00 || t > kMaxLiteralRun) {
        out[j++] = t;
        continue;
      }
      if (t > n - i) return damaged(tokenStart);  // run cut off by the record's end
      std::memcpy(out + j, in + i, t);
      i += t;
      j += t;
    } else if (t >= 0xC0) {
      out[j++] = 0x20;
      out[j++] = static_cast<std::uint8_t>(t ^ 0x80);
    } else {
      if (i == n) return damaged(tokenStart);  // second byte missing
      unsigned v = (static_cast<unsigned>(t) << 8) | in[i++];
      std::size_t distance = (v & 0x3FFF) >> 3;
      std::size_t length = (v & 7) + kMinMatch;
      if (distance == 0 || distance > j) return damaged(tokenStart);
      // The copy may run into the bytes it produces: distance 1, length 10
      // after "a" gives eleven "a". memcpy and memmove would both copy the
      // source as it was, so overlapping copies go one byte at a time.
      std::uint8_t* dst = out + j;
      const std::uint8_t* from = dst - distance;
      if (distance >= length) {
        std::memcpy(dst, from, length);
      } else {
        for (std::size_t k = 0; k < length; ++k) dst[k] = from[k];
      }
      j += length;
    }
  }
  r.length = j;
  return r;
}

}  // namespace quillon
