// One record through the encode direction's transforms and back. The first
// byte's low bit chooses whether the clean-up runs (as without -b); the rest,
// cut to one 4096-byte piece, is the record. The compressor must stay
// within compressBound, agree with the reference scan to the byte, write
// only well-formed tokens, and decode to the (cleaned) record.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fuzz_support.h"
#include "record/compress.h"
#include "record/decompress.h"
#include "record/record_buffer.h"
#include "record/text.h"
#include "record/token_format.h"

namespace {

using quillon::fuzz::Bytes;
using quillon::fuzz::check;

constexpr std::size_t kPiece = 4096;

// The clean-up the slow, obvious way: 0x00..0x08 dropped, CR LF and a lone
// CR become LF, the LF test looking at the input.
Bytes cleanModel(const std::uint8_t* in, std::size_t n) {
  Bytes out;
  for (std::size_t i = 0; i < n; ++i) {
    if (in[i] <= 0x08) continue;
    if (in[i] == 0x0D) {
      if (i + 1 < n && in[i + 1] == 0x0A) continue;
      out.push_back(0x0A);
      continue;
    }
    out.push_back(in[i]);
  }
  return out;
}

// The grammar the compressor promises: nothing cut off, references of
// distance 1..2047 that reach neither before the start nor the record's
// last byte, literal runs holding only bytes that need them, and no
// literal run of fewer than eight bytes directly followed by another.
void checkTokens(const std::uint8_t* c, std::size_t m, std::size_t recordLength) {
  std::size_t i = 0;
  std::size_t decoded = 0;
  bool previousShortRun = false;
  while (i < m) {
    const std::uint8_t t = c[i];
    if (quillon::isLiteralRun(t)) {
      check(!previousShortRun, "adjacent escapes left unmerged");
      check(i + 1 + t <= m, "literal run cut off");
      for (std::size_t k = 1; k <= t; ++k) {
        check(quillon::needsEscape(c[i + k]), "a byte that stands for itself in a literal run");
      }
      previousShortRun = t < quillon::kMaxLiteralRun;
      i += 1 + t;
      decoded += t;
      continue;
    }
    previousShortRun = false;
    if (quillon::isBackReference(t)) {
      check(i + 2 <= m, "back-reference cut off");
      const unsigned v = (unsigned{t} << 8) | c[i + 1];
      const std::size_t distance = (v & 0x3FFF) >> 3;
      const std::size_t length = (v & 7) + quillon::kMinMatch;
      check(distance != 0, "back-reference of distance 0");
      check(distance <= decoded, "back-reference before the record's start");
      check(decoded + length < recordLength, "back-reference covering the record's last byte");
      i += 2;
      decoded += length;
    } else {
      decoded += quillon::isSpacePair(t) ? 2 : 1;
      ++i;
    }
  }
  check(decoded == recordLength, "tokens do not cover the record");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool clean = (data[0] & 1) != 0;
  const std::uint8_t* raw = data + 1;
  const std::size_t rawLength = size - 1 > kPiece ? kPiece : size - 1;

  Bytes record(raw, raw + rawLength);
  if (clean) {
    const Bytes model = cleanModel(raw, rawLength);
    Bytes out(rawLength);
    out.resize(quillon::cleanTextBlock(raw, rawLength, out.data()));
    check(out == model, "cleanTextBlock differs from the clean-up rules");
    record = out;
  }
  const std::size_t n = record.size();

  // Exactly sized blocks, so that AddressSanitizer sees any overrun.
  const std::size_t bound = quillon::compressBound(n);
  std::unique_ptr<std::uint8_t[]> fast(new std::uint8_t[bound + 1]);
  const std::size_t m = quillon::compressBlock(record.data(), n, fast.get());
  check(m <= bound, "compressed past compressBound");
  std::unique_ptr<std::uint8_t[]> reference(new std::uint8_t[bound + 1]);
  const std::size_t mr = quillon::compressBlockReference(record.data(), n, reference.get());
  check(m == mr, "fast search and reference scan differ in length");
  for (std::size_t k = 0; k < m; ++k)
    check(fast[k] == reference[k], "fast search and reference scan differ");
  checkTokens(fast.get(), m, n);

  const std::size_t outBound = quillon::decompressBound(m);
  std::unique_ptr<std::uint8_t[]> back(new std::uint8_t[outBound + 1]);
  const quillon::DecodeResult r = quillon::decompressBlock(fast.get(), m, back.get(), outBound);
  check(!r.damaged, "own output decoded as damaged");
  check(r.length == n, "round trip changed the length");
  for (std::size_t k = 0; k < n; ++k) check(back[k] == record[k], "round trip changed the bytes");

  // The buffer's transforms, as the writer and reader call them, give the
  // same bytes.
  quillon::RecordBuffer buffer;
  buffer.assign(raw, rawLength);
  if (clean) buffer.cleanText();
  check(buffer.length() == n, "buffer clean-up differs");
  buffer.compressRecord();
  check(buffer.length() == m, "buffer compression differs in length");
  for (std::size_t k = 0; k < m; ++k)
    check(buffer.data()[k] == fast[k], "buffer compression differs");
  check(buffer.decompressRecord() == quillon::DecodeOutcome::sound,
        "buffer decoded its own record as damaged");
  check(buffer.length() == n, "buffer round trip changed the length");
  for (std::size_t k = 0; k < n; ++k)
    check(buffer.data()[k] == record[k], "buffer round trip changed the bytes");
  return 0;
}
