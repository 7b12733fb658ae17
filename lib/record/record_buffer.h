// RecordBuffer carries the bytes of one database record through a run: the
// run loads a record into it, then applies the record transforms in a fixed
// order. Each transform builds its result in a second block and swaps it in,
// so no transform works in place and no record costs an allocation once the
// blocks have grown to the largest record seen.
//
// Blocks are allocated without exceptions: when memory cannot be had the
// buffer is marked failed, holds no bytes, and every later transform leaves
// it so, until the run sees failed() and ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace quillon {

// Capacity of a fresh or reset buffer.
inline constexpr std::size_t kFreshBlockSize = 6000;

enum class DecodeOutcome {
  sound,
  // The record's tokens were cut off or pointed before its start; the buffer
  // holds the bytes decoded before the faulty token.
  damaged,
};

class RecordBuffer {
 public:
  RecordBuffer();
  RecordBuffer(const RecordBuffer&) = delete;
  RecordBuffer& operator=(const RecordBuffer&) = delete;

  // Makes the buffer a fresh 6000-byte block whose length is its capacity.
  void reset();

  // Whether a block could not be allocated since construction.
  bool failed() const { return failed_; }

  std::size_t length() const { return length_; }
  std::size_t capacity() const { return capacity_; }
  std::uint8_t* data() { return block_.get(); }
  const std::uint8_t* data() const { return block_.get(); }

  // Loading: grow the block to hold at least n bytes (its content is then
  // undefined), read into data(), then set the length actually read. False
  // when the block cannot be grown (the buffer is then failed).
  bool reserve(std::size_t n);
  void setLength(std::size_t n);  // n <= capacity()

  // Loads a copy of bytes; used by tests, fuzzers and benchmarks.
  void assign(const std::uint8_t* bytes, std::size_t n);

  // The record transforms; each returns the new length.
  // Drops 0x00..0x08; CR LF and lone CR become LF. lfFollows: the next
  // record begins with LF, so a CR ending this one is half of a pair.
  std::size_t cleanText(bool lfFollows = false);
  // LF becomes CR LF, unless it follows a CR (crBefore: the record before
  // ended with CR).
  std::size_t expandLineEnds(bool crBefore = false);
  std::size_t compressRecord();  // to the compressed token format
  DecodeOutcome decompressRecord();

  // Replaces the bytes with what write makes of them, for byte transforms
  // kept outside the record layer: write(context, in, n, out) fills out,
  // which holds bound bytes, and returns how many it wrote.
  using ByteWriter = std::size_t (*)(const void* context, const std::uint8_t* in, std::size_t n,
                                     std::uint8_t* out);
  std::size_t rewrite(std::size_t bound, ByteWriter write, const void* context);

 private:
  // A block of at least n bytes for a transform's result; null when it
  // cannot be had, and the buffer is then failed and empty.
  std::uint8_t* spare(std::size_t n);
  // Makes the spare block, holding n meaningful bytes, the current one.
  void install(std::size_t n);

  std::unique_ptr<std::uint8_t[]> block_;
  std::size_t capacity_ = 0;
  std::size_t length_ = 0;
  std::unique_ptr<std::uint8_t[]> spare_;
  std::size_t spareCapacity_ = 0;
  bool failed_ = false;
};

}  // namespace quillon
