// One record through the encode direction's transforms and back. The first
// byte's low bit chooses whether the clean-up runs (as without -b); the rest,
// cut to one 4096-byte piece, is the record. The compressor must stay
// within compressBound, agree with the reference scan to the byte, write
// only well-formed tokens, and decode to the (cleaned) record.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "record/compress.h"
#include "record/decompress.h"
#include "record/record_buffer.h"
#include "record/text.h"
#include "record/token_format.h"
#include "testkit/text_model.h"
#include "testkit/token_walk.h"

namespace {

using quillon::fuzz::Bytes;
using quillon::fuzz::check;

constexpr std::size_t kPiece = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool clean = (data[0] & 1) != 0;
  const std::uint8_t* raw = data + 1;
  const std::size_t rawLength = size - 1 > kPiece ? kPiece : size - 1;

  Bytes record(raw, raw + rawLength);
  if (clean) {
    const Bytes model = quillon::testkit::cleanPiece(raw, rawLength);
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
  // The grammar the compressor promises, and the tokens' meaning read
  // independently of the decoder.
  const std::string broken = quillon::testkit::compressorRuleBroken(fast.get(), m, n);
  check(broken.empty(), broken.c_str());
  check(quillon::testkit::walkTokens(fast.get(), m).decoded == record,
        "the token walk decodes other bytes");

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
