#include "palm/inflate.h"

#include <zlib.h>

#include <limits>
#include <new>

namespace quillon {

Inflater::Inflater(bool raw) : stream_(new (std::nothrow) z_stream{}) { reset(raw); }

Inflater::~Inflater() {
  if (stream_ && ready_) inflateEnd(stream_);
  delete stream_;
}

void Inflater::reset(bool raw) {
  if (!stream_) return;
  // The state and its window kept: a book of many streams (eReader's
  // records) allocates them once.
  if (ready_ && inflateReset2(stream_, raw ? -MAX_WBITS : MAX_WBITS) == Z_OK) {
    ended_ = false;
    raw_ = raw;
    started_ = false;
    return;
  }
  if (ready_) inflateEnd(stream_);
  *stream_ = z_stream{};
  ready_ = inflateInit2(stream_, raw ? -MAX_WBITS : MAX_WBITS) == Z_OK;
  ended_ = false;
  raw_ = raw;
  started_ = false;
}

// A zlib stream's two-byte header: deflate, no preset dictionary, the
// check that makes the pair a multiple of 31.
bool Inflater::skipHeader(std::span<const std::uint8_t>& in) {
  if (in.size() < 2) return false;
  if ((in[0] & 0x0F) != 8 || (in[0] >> 4) > 7 || (in[1] & 0x20) ||
      ((in[0] << 8) | in[1]) % 31 != 0) {
    return false;
  }
  in = in.subspan(2);
  return true;
}

InflateResult Inflater::feed(std::span<const std::uint8_t> in, PalmText& out) {
  if (!ready_) return InflateResult::noMemory;
  if (ended_) return InflateResult::end;
  // The zlib header taken here and the stream inflated raw: the books'
  // own checks (zTXT's CRC) cover the text, and the Adler-32 of every
  // byte costs a tenth of the time.
  if (!raw_ && !started_ && skipHeader(in)) reset(true);
  started_ = true;
  std::uint8_t buffer[16384];
  while (true) {
    std::size_t step = std::min<std::size_t>(in.size(), std::numeric_limits<uInt>::max());
    stream_->next_in = const_cast<Bytef*>(in.data());
    stream_->avail_in = static_cast<uInt>(step);
    do {
      stream_->next_out = buffer;
      stream_->avail_out = sizeof buffer;
      int r = inflate(stream_, Z_NO_FLUSH);
      out.addBytes(buffer, sizeof buffer - stream_->avail_out);
      if (out.full()) return InflateResult::full;
      if (r == Z_STREAM_END) {
        ended_ = true;
        return InflateResult::end;
      }
      if (r == Z_MEM_ERROR) return InflateResult::noMemory;
      if (r == Z_NEED_DICT || r == Z_DATA_ERROR || r == Z_STREAM_ERROR) {
        return InflateResult::damaged;
      }
      // Z_BUF_ERROR: no progress possible, the input is used up.
      if (r == Z_BUF_ERROR) break;
    } while (stream_->avail_out == 0 || stream_->avail_in > 0);
    in = in.subspan(step - stream_->avail_in);
    if (in.empty()) return InflateResult::more;
  }
}

std::uint32_t crc32Of(std::span<const std::span<const std::uint8_t>> records) {
  uLong crc = crc32(0L, Z_NULL, 0);
  for (auto r : records) {
    while (!r.empty()) {
      std::size_t step = std::min<std::size_t>(r.size(), 1u << 30);
      crc = crc32(crc, r.data(), static_cast<uInt>(step));
      r = r.subspan(step);
    }
  }
  return static_cast<std::uint32_t>(crc);
}

}  // namespace quillon
