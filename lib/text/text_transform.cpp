/*
 * Runs a text through UTF-8 conversion, then unwrapping, and turns stored bytes back into UTF-8.
 * TextTransform takes pieces through feed and needs one finish at the end to release what its
 * stages hold back; with both stages on, middle_ carries the bytes from the first to the second.
 * The charsetToUtf8 functions keep no state between calls, and nameToCharset sends a short name
 * through a TextTransform of its own.
 */
#include "text/text_transform.h"

#include <algorithm>
#include <cstring>

namespace quillon {

TextTransform::TextTransform(const TextOptions& options)
    : options_(options),
      utf8_(options.charset != nullptr ? *options.charset : palmLatin()),
      unwrap_(options.unwrapWidth, !options.utf8) {}

void TextTransform::feed(const std::uint8_t* in, std::size_t n, std::vector<std::uint8_t>& out) {
  if (!options_.utf8) {
    if (options_.unwrap) {
      unwrap_.feed(in, n, out);
    } else {
      out.insert(out.end(), in, in + n);
    }
    return;
  }
  if (!options_.unwrap) {
    utf8_.feed(in, n, out);
    return;
  }
  // Both: a few KB at a time, so that what the first writes is still in
  // the cache when the second reads it.
  for (std::size_t at = 0; at < n; at += kStep) {
    middle_.clear();
    utf8_.feed(in + at, std::min(kStep, n - at), middle_);
    unwrap_.feed(middle_.data(), middle_.size(), out);
  }
}

void TextTransform::finish(std::vector<std::uint8_t>& out) {
  if (options_.utf8) {
    if (!options_.unwrap) {
      utf8_.finish(out);
      return;
    }
    middle_.clear();
    // The converter's last bytes must pass through unwrap_ before unwrap_ itself is finished, or
    // they would miss the end of the text.
    utf8_.finish(middle_);
    // After a fault unwrap_ is not finished either, so the bytes it still holds are not appended.
    if (utf8_.fault().found) return;
    unwrap_.feed(middle_.data(), middle_.size(), out);
  }
  if (options_.unwrap) unwrap_.finish(out);
}

std::size_t charsetToUtf8Block(const Charset& set, const std::uint8_t* in, std::size_t n,
                               std::uint8_t* out) {
  std::uint8_t* to = out;
  const std::uint8_t* end = in + n;
  while (in < end) {
    // ASCII 8 bytes at a time.
    while (end - in >= 8) {
      std::uint64_t w;
      std::memcpy(&w, in, 8);
      // One high bit anywhere in the word sends a single byte down the slow path, after which the
      // next 8 are tried again.
      if ((w & 0x8080808080808080ULL) != 0) break;
      std::memcpy(to, in, 8);
      in += 8;
      to += 8;
    }
    if (in == end) break;
    std::uint8_t b = *in++;
    if (b < 0x80) {
      *to++ = b;
    } else {
      const std::array<std::uint8_t, 4>& u = set.utf8[b - 0x80];
      // Copies 3 bytes even for a two-byte character; the spare 0 is overwritten by the next
      // character or lies past the returned count.
      std::memcpy(to, u.data() + 1, 3);  // room for 3 bytes of each input byte
      to += u[0];
    }
  }
  return static_cast<std::size_t>(to - out);
}

void charsetToUtf8(const Charset& set, const std::uint8_t* in, std::size_t n,
                   std::vector<std::uint8_t>& out) {
  std::size_t start = out.size();
  // Grows to the worst case, then shrinks to what was written: 10 ASCII bytes reserve 30 and keep
  // 10. in must not point into out, since growing may move its storage.
  out.resize(start + 3 * n);
  out.resize(start + charsetToUtf8Block(set, in, n, out.data() + start));
}

std::vector<std::uint8_t> nameToCharset(std::string_view utf8, const Charset& set) {
  // Each sequence that is not UTF-8 becomes '?' first; then the name is a
  // text like any other.
  std::vector<std::uint8_t> clean;
  auto bytes = reinterpret_cast<const std::uint8_t*>(utf8.data());
  for (std::size_t i = 0; i < utf8.size();) {
    std::size_t skip = 0;
    // Replacing bad sequences first matters because a fault would stop the transform and lose the
    // rest of the name. When length is 0, skip must be at least 1 or the loop would not advance.
    std::size_t length = utf8SequenceAt(bytes + i, utf8.size() - i, skip);
    if (length > 0) {
      clean.insert(clean.end(), bytes + i, bytes + i + length);
      i += length;
    } else {
      clean.push_back('?');
      i += skip;
    }
  }
  std::vector<std::uint8_t> out;
  TextOptions options;
  options.utf8 = true;
  options.charset = &set;
  TextTransform transform(options);
  transform.feed(clean.data(), clean.size(), out);
  transform.finish(out);
  return out;
}

}  // namespace quillon
