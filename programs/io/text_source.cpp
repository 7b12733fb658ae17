/*
 * Hands out a text file's bytes either raw or put through the text transform. For transformed
 * text, measure() makes a first pass to learn the final size and the unmapped characters, rewinds,
 * and then builds the transform that read() and peek() draw on through refill(). Those two share
 * one buffer of transformed bytes and a position in it.
 */
#include "io/text_source.h"

#include <algorithm>
#include <cstring>

#include "engine/encoder.h"
#include "io/book_sink.h"
#include "io/console.h"
#include "io/failures.h"

namespace quillon {

namespace {

// Raw bytes transformed at a time: large enough that the transform's fast
// paths run long, small enough to stay in cache.
constexpr std::size_t kRawPiece = 1 << 16;

}  // namespace

TextSource::TextSource(InputFile& raw, const char* path, const TextOptions& transform)
    : raw_(raw), path_(path), options_(transform), size_(raw.size()) {}

bool TextSource::estimateWidth() {
  WidthSample sample;
  std::vector<std::uint8_t> piece(kRawPiece);
  for (;;) {
    std::size_t got = 0;
    if (!raw_.read(piece.data(), piece.size(), got)) return false;
    if (got == 0 || !sample.feed(piece.data(), got)) break;
  }
  options_.unwrapWidth = sample.width();
  return raw_.rewind();
}

ExitStatus TextSource::measure(std::uint64_t limit) {
  if (!transformed()) return ExitStatus::success;
  // The width must be in options_ before the check and the later transform are built from it.
  if (options_.unwrap && options_.estimateWidth && !estimateWidth()) {
    return readFailed(path_, raw_.error());
  }
  StoredText check(options_);
  ConsoleSink sink(path_, nullptr);
  std::vector<std::uint8_t> piece(kRawPiece);
  std::vector<std::uint8_t> out;
  out.reserve(2 * kRawPiece);
  std::uint64_t size = 0;
  for (;;) {
    std::size_t got = 0;
    if (!raw_.read(piece.data(), piece.size(), got)) return readFailed(path_, raw_.error());
    // An empty read marks the end; what finish() adds still counts towards the size.
    const BookStatus s =
        got == 0 ? check.finish(out, sink) : check.feed(piece.data(), got, out, sink);
    size += out.size();
    out.clear();
    if (s != BookStatus::ok) return ExitStatus::badDatabase;
    // Past the limit the size is all that matters, and only that it is too large.
    if (got == 0 || size > limit) break;
  }
  // After an early stop this is only a size above the limit: with a limit of 100000 and 65536
  // bytes out per piece, it is 131072.
  size_ = size;
  unmapped_ = check.unmappedCount();
  firstUnmappedLine_ = check.firstUnmappedLine();
  tally_ = check.codePointTally();
  if (!raw_.rewind()) return readFailed(path_, raw_.error());
  // A fresh transform starts the second pass; refill() dereferences it, so measure() must succeed
  // first.
  transform_ = std::make_unique<TextTransform>(options_);
  rawPiece_.resize(kRawPiece);
  return ExitStatus::success;
}

bool TextSource::refill() {
  pending_.clear();
  pendingAt_ = 0;
  // A piece may yield no output, so reading goes on; an empty buffer after success therefore means
  // the end.
  while (pending_.empty() && !rawEnded_) {
    std::size_t got = 0;
    if (!raw_.read(rawPiece_.data(), rawPiece_.size(), got)) return false;
    if (got == 0) {
      rawEnded_ = true;
      transform_->finish(pending_);
    } else {
      transform_->feed(rawPiece_.data(), got, pending_);
    }
  }
  return true;
}

bool TextSource::read(std::uint8_t* into, std::size_t n, std::size_t& got) {
  if (!transformed()) return raw_.read(into, n, got);
  got = 0;
  // With 30 bytes pending and 100 wanted, 30 are copied, then the buffer is refilled for the other
  // 70.
  while (got < n) {
    if (pendingAt_ == pending_.size()) {
      if (!refill()) return false;
      if (pending_.empty()) break;  // the end of the text
    }
    std::size_t take = std::min(n - got, pending_.size() - pendingAt_);
    std::memcpy(into + got, pending_.data() + pendingAt_, take);
    pendingAt_ += take;
    got += take;
  }
  return true;
}

int TextSource::peek() {
  if (!transformed()) return raw_.peek();
  // A failed read also gives -1, just like the end.
  if (pendingAt_ == pending_.size() && (!refill() || pending_.empty())) return -1;
  return pending_[pendingAt_];
}

std::string utf8Switch(InputFile& raw) {
  Utf8ToCharset check(palmLatin());
  std::vector<std::uint8_t> piece(kRawPiece);
  std::vector<std::uint8_t> out;
  for (;;) {
    std::size_t got = 0;
    if (!raw.read(piece.data(), piece.size(), got)) return "";
    if (got == 0) break;
    check.feed(piece.data(), got, out);
    out.clear();
    // The suggestion then rests on the characters tallied up to the fault.
    if (check.fault().found) break;
  }
  check.finish(out);
  if (!raw.rewind()) return "";
  const CharsetSuggestion s = suggestCharset(check.codePointTally(), palmLatin());
  return s.set ? std::string("--charset=") + s.set->name : "--utf8";
}

}  // namespace quillon
