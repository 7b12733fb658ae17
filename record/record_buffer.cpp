/*
 * Holds one record's bytes and rewrites them through a second block. Each transform asks for a
 * spare block that fits its worst case, writes its result there and swaps the two, so the old
 * input becomes the next spare and repeated work stops allocating once both blocks are large
 * enough. The length stays within the capacity of the block in use.
 */
#include "record/record_buffer.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <utility>

#include "record/compress.h"
#include "record/decompress.h"
#include "record/text.h"
#include "record/token_format.h"

namespace quillon {

namespace {

// Blocks grow in whole steps so that records of slowly rising sizes do not
// reallocate each time.
std::size_t roundedCapacity(std::size_t n) {
  constexpr std::size_t kStep = 4096;
  // 4097 bytes give (4097 + 4095) / 4096 = 2 steps, 8192; the floor then lifts small sizes to a
  // fresh block.
  return std::max(kFreshBlockSize, (n + kStep - 1) / kStep * kStep);
}

}  // namespace

RecordBuffer::RecordBuffer() { reset(); }

void RecordBuffer::reset() {
  // A block at least as large as a fresh one serves as one: its bytes are
  // about to be overwritten, so only its length matters.
  if (capacity_ < kFreshBlockSize) {
    block_ = std::make_unique_for_overwrite<std::uint8_t[]>(kFreshBlockSize);
    capacity_ = kFreshBlockSize;
  }
  length_ = kFreshBlockSize;
}

void RecordBuffer::reserve(std::size_t n) {
  if (n > capacity_) {
    std::size_t c = roundedCapacity(n);
    // The old bytes are dropped, not copied, so a caller must write the contents again after
    // growing.
    block_ = std::make_unique_for_overwrite<std::uint8_t[]>(c);
    capacity_ = c;
  }
  length_ = std::min(length_, capacity_);
}

void RecordBuffer::setLength(std::size_t n) {
  assert(n <= capacity_);
  length_ = std::min(n, capacity_);
}

void RecordBuffer::assign(const std::uint8_t* bytes, std::size_t n) {
  reserve(n);
  if (n != 0) std::memcpy(block_.get(), bytes, n);
  length_ = n;
}

std::uint8_t* RecordBuffer::spare(std::size_t n) {
  // The null test gives even an empty record a real block to write to.
  if (n > spareCapacity_ || !spare_) {
    std::size_t c = roundedCapacity(n);
    spare_ = std::make_unique_for_overwrite<std::uint8_t[]>(c);
    spareCapacity_ = c;
  }
  return spare_.get();
}

void RecordBuffer::install(std::size_t n) {
  assert(n <= spareCapacity_);
  std::swap(block_, spare_);
  // Each capacity must travel with its block, or later size tests would judge the wrong one.
  std::swap(capacity_, spareCapacity_);
  length_ = n;
}

std::size_t RecordBuffer::cleanText() {
  std::uint8_t* out = spare(length_);
  install(cleanTextBlock(block_.get(), length_, out));
  return length_;
}

std::size_t RecordBuffer::expandLineEnds() {
  std::uint8_t* out = spare(2 * length_);
  install(expandLineEndsBlock(block_.get(), length_, out));
  return length_;
}

std::size_t RecordBuffer::compressRecord() {
  std::uint8_t* out = spare(compressBound(length_));
  install(compressBlock(block_.get(), length_, out));
  return length_;
}

DecodeOutcome RecordBuffer::decompressRecord() {
  std::size_t bound = decompressBound(length_);
  std::uint8_t* out = spare(bound);
  DecodeResult r = decompressBlock(block_.get(), length_, out, bound);
  // A damaged record keeps the bytes decoded before the damage.
  install(r.length);
  return r.damaged ? DecodeOutcome::damaged : DecodeOutcome::sound;
}

}  // namespace quillon
