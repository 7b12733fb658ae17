#include "record/record_buffer.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>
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
  return std::max(kFreshBlockSize, (n + kStep - 1) / kStep * kStep);
}

// The bytes of a block are written before they are read, so they are left
// uninitialised; null when the memory cannot be had.
std::unique_ptr<std::uint8_t[]> allocateBlock(std::size_t n) {
  return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[n]);
}

}  // namespace

RecordBuffer::RecordBuffer() { reset(); }

void RecordBuffer::reset() {
  // A block at least as large as a fresh one serves as one: its bytes are
  // about to be overwritten, so only its length matters.
  if (failed_) return;
  if (capacity_ < kFreshBlockSize) {
    block_ = allocateBlock(kFreshBlockSize);
    capacity_ = block_ ? kFreshBlockSize : 0;
    if (!block_) {
      failed_ = true;
      length_ = 0;
      return;
    }
  }
  length_ = kFreshBlockSize;
}

bool RecordBuffer::reserve(std::size_t n) {
  if (failed_) return false;
  if (n > capacity_) {
    std::size_t c = roundedCapacity(n);
    auto block = allocateBlock(c);
    if (!block) {
      failed_ = true;
      length_ = 0;
      return false;
    }
    block_ = std::move(block);
    capacity_ = c;
  }
  length_ = std::min(length_, capacity_);
  return true;
}

void RecordBuffer::setLength(std::size_t n) {
  assert(n <= capacity_);
  length_ = std::min(n, capacity_);
}

void RecordBuffer::assign(const std::uint8_t* bytes, std::size_t n) {
  if (!reserve(n)) return;
  if (n != 0) std::memcpy(block_.get(), bytes, n);
  length_ = n;
}

std::uint8_t* RecordBuffer::spare(std::size_t n) {
  if (failed_) return nullptr;
  if (n > spareCapacity_ || !spare_) {
    std::size_t c = roundedCapacity(n);
    spare_ = allocateBlock(c);
    spareCapacity_ = spare_ ? c : 0;
    if (!spare_) {
      failed_ = true;
      length_ = 0;
      return nullptr;
    }
  }
  return spare_.get();
}

void RecordBuffer::install(std::size_t n) {
  assert(n <= spareCapacity_);
  std::swap(block_, spare_);
  std::swap(capacity_, spareCapacity_);
  length_ = n;
}

std::size_t RecordBuffer::cleanText(bool lfFollows) {
  std::uint8_t* out = spare(length_);
  if (!out) return 0;
  install(cleanTextBlock(block_.get(), length_, out, lfFollows));
  return length_;
}

std::size_t RecordBuffer::expandLineEnds(bool crBefore) {
  std::uint8_t* out = spare(2 * length_);
  if (!out) return 0;
  install(expandLineEndsBlock(block_.get(), length_, out, crBefore));
  return length_;
}

std::size_t RecordBuffer::compressRecord() {
  std::uint8_t* out = spare(compressBound(length_));
  if (!out) return 0;
  install(compressBlock(block_.get(), length_, out));
  return length_;
}

DecodeOutcome RecordBuffer::decompressRecord() {
  std::size_t bound = decompressBound(length_);
  std::uint8_t* out = spare(bound);
  if (!out) return DecodeOutcome::sound;
  DecodeResult r = decompressBlock(block_.get(), length_, out, bound);
  install(r.length);
  return r.damaged ? DecodeOutcome::damaged : DecodeOutcome::sound;
}

std::size_t RecordBuffer::rewrite(std::size_t bound, ByteWriter write, const void* context) {
  std::uint8_t* out = spare(bound);
  if (!out) return 0;
  install(write(context, block_.get(), length_, out));
  return length_;
}

}  // namespace quillon
