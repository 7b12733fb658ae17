// The plain scan: the compressor as first written, kept as the reference
// the fast search (compress.cpp) is tested against. Phase one writes its
// tokens through TokenWriter; phase two merges adjacent escapes in place.
#include <cstring>

#include "record/compress.h"
#include "record/token_format.h"

namespace quillon {

namespace {

// Phase two, in place: runs of adjacent escape pairs (0x01, b) become one
// literal run of up to eight bytes. Returns the new length.
std::size_t mergeEscapes(std::uint8_t* out, std::size_t m);

// Writes the tokens of phase one: literals (with the deferred space) and
// back-references. out must hold compressBound of the input length.
struct TokenWriter {
  std::uint8_t* out;
  std::size_t m = 0;
  bool pendingSpace = false;

  void emitLiteral(std::uint8_t b);
  void emitBackReference(std::size_t distance, std::size_t length);
  // Flushes a pending space, merges adjacent escapes; returns the final length.
  std::size_t finish();
};

void TokenWriter::emitLiteral(std::uint8_t b) {
  if (pendingSpace) {
    pendingSpace = false;
    if (b >= 0x40 && b <= 0x7F) {
      out[m++] = static_cast<std::uint8_t>(b ^ 0x80);
      return;
    }
    out[m++] = 0x20;
  } else if (b == 0x20) {
    pendingSpace = true;
    return;
  }
  if (needsEscape(b)) out[m++] = 0x01;
  out[m++] = b;
}

void TokenWriter::emitBackReference(std::size_t distance, std::size_t length) {
  if (pendingSpace) {
    out[m++] = 0x20;
    pendingSpace = false;
  }
  std::size_t code = distance * 8 + (length - kMinMatch);
  out[m++] = static_cast<std::uint8_t>(0x80 + (code >> 8));
  out[m++] = static_cast<std::uint8_t>(code & 0xFF);
}

std::size_t TokenWriter::finish() {
  if (pendingSpace) {
    out[m++] = 0x20;
    pendingSpace = false;
  }
  return mergeEscapes(out, m);
}

std::size_t mergeEscapes(std::uint8_t* out, std::size_t m) {
  // The write index never passes the read index, so merging in place never
  // overwrites a byte not yet read.
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < m) {
    std::uint8_t t = out[i];
    out[j] = t;
    if (isBackReference(t)) {
      out[j + 1] = out[i + 1];
      i += 2;
      j += 2;
    } else if (t == 0x01) {
      out[j + 1] = out[i + 1];
      while (i + 2 < m && out[i + 2] == 0x01 && out[j] < kMaxLiteralRun) {
        ++out[j];
        out[j + out[j]] = out[i + 3];
        i += 2;
      }
      j += out[j] + 1u;
      i += 2;
    } else {
      ++i;
      ++j;
    }
  }
  return j;
}

// The smallest j with s <= j <= p such that the q - p bytes at j equal the
// q - p bytes at p; j = p always qualifies.
std::size_t findInWindow(const std::uint8_t* src, std::size_t s, std::size_t q, std::size_t p) {
  std::size_t len = q - p;
  for (std::size_t j = s; j < p; ++j) {
    if (src[j] == src[p] && std::memcmp(src + j, src + p, len) == 0) return j;
  }
  return p;
}

}  // namespace

std::size_t compressBlockReference(const std::uint8_t* src, std::size_t n, std::uint8_t* out) {
  TokenWriter w{out};
  std::size_t p = 0;
  std::size_t q = 1;
  std::size_t s = 0;
  while (p != n) {
    if (p - s > kMaxDistance) s = p - kMaxDistance;
    std::size_t f = findInWindow(src, s, q, p);
    if (f != p && q - p <= kMaxMatch && q != n) {
      // The longer candidate cannot start before f.
      s = f;
    } else {
      if (q - p <= kMinMatch) {
        w.emitLiteral(src[p]);
        ++p;
      } else {
        // The previous, one byte shorter candidate occurs at s.
        w.emitBackReference(p - s, q - p - 1);
        p = q - 1;
      }
      s = 0;
    }
    if (q != n) ++q;
  }
  return w.finish();
}

}  // namespace quillon
