// decompressBlock on arbitrary bytes: it must stay inside its blocks, keep
// within decompressBound, and flag damage exactly where the test model's
// token walk finds the first faulty token, keeping what was decoded before it.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fuzz_support.h"
#include "record/decompress.h"
#include "record/record_buffer.h"
#include "record/token_format.h"
#include "testkit/token_walk.h"

namespace {

using quillon::fuzz::check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exactly sized output block, so that AddressSanitizer sees any write
  // past the bound the header promises.
  const std::size_t bound = quillon::decompressBound(size);
  std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[bound == 0 ? 1 : bound]);
  const quillon::DecodeResult r = quillon::decompressBlock(data, size, out.get(), bound);
  check(r.length <= bound, "decoded past decompressBound");

  const quillon::testkit::TokenWalk e = quillon::testkit::walkTokens(data, size);
  const bool damaged = e.fault != quillon::testkit::WalkFault::none;
  check(r.damaged == damaged, "damage flag differs from the token walk");
  if (damaged) check(r.damageOffset == e.faultOffset, "damage reported at another token");
  check(r.length == e.decoded.size(), "decoded length differs from the token walk");
  for (std::size_t k = 0; k < r.length; ++k) check(out[k] == e.decoded[k], "decoded bytes differ");

  // The buffer's transform is the same decoder behind the block handling.
  quillon::RecordBuffer buffer;
  buffer.assign(data, size);
  const quillon::DecodeOutcome outcome = buffer.decompressRecord();
  check((outcome == quillon::DecodeOutcome::damaged) == damaged, "buffer damage flag differs");
  check(buffer.length() == e.decoded.size(), "buffer decoded length differs");
  check(buffer.length() <= buffer.capacity(), "buffer length past its block");
  for (std::size_t k = 0; k < buffer.length(); ++k) {
    check(buffer.data()[k] == e.decoded[k], "buffer decoded bytes differ");
  }
  return 0;
}
