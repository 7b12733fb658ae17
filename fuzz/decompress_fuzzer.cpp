// decompressBlock on arbitrary bytes: it must stay inside its blocks, keep
// within decompressBound, and flag damage exactly where a plain token walk
// finds the first faulty token, keeping what was decoded before it.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fuzz_support.h"
#include "record/decompress.h"
#include "record/record_buffer.h"
#include "record/token_format.h"

namespace {

using quillon::fuzz::Bytes;
using quillon::fuzz::check;

struct Expected {
  Bytes bytes;
  bool damaged = false;
  std::size_t damageOffset = 0;
};

// The format read the slow, obvious way, one output byte at a time.
Expected walkTokens(const std::uint8_t* in, std::size_t n) {
  Expected e;
  std::size_t i = 0;
  while (i < n) {
    const std::size_t start = i;
    const std::uint8_t t = in[i++];
    if (t >= 0x01 && t <= 0x08) {
      if (i + t > n) {
        e.damaged = true;
        e.damageOffset = start;
        return e;
      }
      for (std::size_t k = 0; k < t; ++k) e.bytes.push_back(in[i + k]);
      i += t;
    } else if (t < 0x80) {
      e.bytes.push_back(t);
    } else if (t >= 0xC0) {
      e.bytes.push_back(0x20);
      e.bytes.push_back(static_cast<std::uint8_t>(t ^ 0x80));
    } else {
      if (i >= n) {
        e.damaged = true;
        e.damageOffset = start;
        return e;
      }
      const unsigned v = (unsigned{t} << 8) | in[i++];
      const std::size_t distance = (v & 0x3FFF) >> 3;
      const std::size_t length = (v & 7) + 3;
      if (distance == 0 || distance > e.bytes.size()) {
        e.damaged = true;
        e.damageOffset = start;
        return e;
      }
      for (std::size_t k = 0; k < length; ++k)
        e.bytes.push_back(e.bytes[e.bytes.size() - distance]);
    }
  }
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exactly sized output block, so that AddressSanitizer sees any write
  // past the bound the header promises.
  const std::size_t bound = quillon::decompressBound(size);
  std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[bound == 0 ? 1 : bound]);
  const quillon::DecodeResult r = quillon::decompressBlock(data, size, out.get(), bound);
  check(r.length <= bound, "decoded past decompressBound");

  const Expected e = walkTokens(data, size);
  check(r.damaged == e.damaged, "damage flag differs from the token walk");
  if (e.damaged) check(r.damageOffset == e.damageOffset, "damage reported at another token");
  check(r.length == e.bytes.size(), "decoded length differs from the token walk");
  for (std::size_t k = 0; k < r.length; ++k) check(out[k] == e.bytes[k], "decoded bytes differ");

  // The buffer's transform is the same decoder behind the block handling.
  quillon::RecordBuffer buffer;
  buffer.assign(data, size);
  const quillon::DecodeOutcome outcome = buffer.decompressRecord();
  check((outcome == quillon::DecodeOutcome::damaged) == e.damaged, "buffer damage flag differs");
  check(buffer.length() == e.bytes.size(), "buffer decoded length differs");
  check(buffer.length() <= buffer.capacity(), "buffer length past its block");
  for (std::size_t k = 0; k < buffer.length(); ++k) {
    check(buffer.data()[k] == e.bytes[k], "buffer decoded bytes differ");
  }
  return 0;
}
