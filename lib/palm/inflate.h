// zlib's inflate over records given one at a time, its output written to a
// PalmText through a fixed buffer, so that a stream that expands without
// end stops at the text's limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "palm/palm_records.h"

struct z_stream_s;

namespace quillon {

enum class InflateResult {
  more,     // the input is used up; the stream goes on
  end,      // the stream ended (bytes after its end are ignored)
  damaged,  // the data is not a sound deflate stream
  full,     // the text reached its limit
  noMemory,
};

class Inflater {
 public:
  // raw: a deflate stream without the zlib header (one that starts after a
  // full flush).
  explicit Inflater(bool raw);
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  InflateResult feed(std::span<const std::uint8_t> in, PalmText& out);
  // Starts again, as a stream of the given kind.
  void reset(bool raw);

 private:
  bool skipHeader(std::span<const std::uint8_t>& in);
  z_stream_s* stream_ = nullptr;
  bool raw_ = false;
  bool started_ = false;
  bool ready_ = false;
  bool ended_ = false;
};

// The CRC-32 of zlib over the records (0 for none).
std::uint32_t crc32Of(std::span<const std::span<const std::uint8_t>> records);

}  // namespace quillon
