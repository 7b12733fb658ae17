/*
 * Splits a database into record spans and builds the bounded text that the readers write to. The
 * spans point into the caller's bytes, so those must outlive PalmRecords. In PalmText all output
 * ends in put, the one place that enforces the limit; once a piece is refused, full_ stays set and
 * the text grows no more. The status helpers rank partial results so that a reader can merge
 * several findings into one.
 */
#include "palm/palm_records.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "format/byte_order.h"
#include "format/index.h"
#include "format/layout.h"
#include "text/text_transform.h"

namespace quillon {

bool readPalmRecords(std::span<const std::uint8_t> database, PalmRecords& records) {
  records = PalmRecords{};
  if (database.size() < kHeaderSize) return false;
  const std::uint8_t* h = database.data();
  std::copy_n(h + kTypeOffset, 4, records.type.begin());
  std::copy_n(h + kCreatorOffset, 4, records.creator.begin());
  records.name = printableName(h, nullptr);
  std::size_t count = loadBE16(h + kRecordCountOffset);
  records.listed = count;
  // The list is count entries; a file cut inside it keeps the entries it has.
  std::size_t whole = (database.size() - kHeaderSize) / kEntrySize;
  // With 10 records listed and room for 4 entries, 4 are read and cut is set; listed stays 10.
  if (whole < count) {
    records.cut = true;
    count = whole;
  }
  std::vector<std::uint64_t> offsets(count);
  for (std::size_t k = 0; k < count; ++k) {
    offsets[k] = loadBE32(h + kHeaderSize + k * kEntrySize);
    // Equal offsets pass and give an empty record; a smaller one would make the span's length wrap
    // below.
    if (k > 0 && offsets[k] < offsets[k - 1]) return false;
  }
  std::uint64_t listEnd = kHeaderSize + std::uint64_t{records.listed} * kEntrySize;
  for (std::size_t k = 0; k < count; ++k) {
    // Records may not overlap the list. The bound is capped at the file's size so that a file cut
    // inside its list is not refused for that alone.
    if (offsets[k] < std::min<std::uint64_t>(listEnd, database.size())) return false;
    if (offsets[k] >= database.size()) {
      records.cut = true;
      // Offsets never fall, so the later records lie past the end too. Only the tail is lost, and
      // record k keeps index k.
      break;
    }
    std::uint64_t end =
        k + 1 < count ? std::min<std::uint64_t>(offsets[k + 1], database.size()) : database.size();
    records.records.push_back(database.subspan(offsets[k], end - offsets[k]));
  }
  return true;
}

void addMessage(std::string& messages, const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  // A longer message is cut to 511 characters; the line feed is added apart, so it survives the
  // cut.
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  messages += line;
  messages += '\n';
}

PalmText::PalmText(const Charset* set, bool utf8, std::size_t limit)
    : set_(set), utf8_(utf8 && set != nullptr), limit_(limit) {}

void PalmText::put(const std::uint8_t* p, std::size_t n) {
  if (full_) return;
  // A piece that does not fit is dropped whole. out_ never exceeds limit_ here, so the subtraction
  // cannot wrap.
  if (n > limit_ - out_.size()) {
    full_ = true;
    return;
  }
  out_.insert(out_.end(), p, p + n);
}

void PalmText::addBytes(const std::uint8_t* p, std::size_t n) {
  if (!utf8_) return put(p, n);
  // Room for three UTF-8 bytes for each of the 256 set bytes in a block.
  std::uint8_t buffer[3 * 256];
  while (n > 0 && !full_) {
    std::size_t step = std::min<std::size_t>(n, 256);
    put(buffer, charsetToUtf8Block(*set_, p, step, buffer));
    p += step;
    n -= step;
  }
}

void PalmText::addCodePoint(char32_t c) {
  if (set_ != nullptr && !utf8_) {
    int b = charsetByte(*set_, c);
    std::uint8_t byte = static_cast<std::uint8_t>(b < 0 ? '?' : b);
    return put(&byte, 1);
  }
  // Surrogates and values past U+10FFFF have no UTF-8 form and become U+FFFD. As an example of the
  // encoding, U+2022 takes the three-byte branch and gives E2 80 A2.
  if (c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) c = 0xFFFD;
  std::uint8_t u[4];
  std::size_t n;
  if (c < 0x80) {
    u[0] = static_cast<std::uint8_t>(c), n = 1;
  } else if (c < 0x800) {
    u[0] = static_cast<std::uint8_t>(0xC0 | (c >> 6));
    u[1] = static_cast<std::uint8_t>(0x80 | (c & 0x3F)), n = 2;
  } else if (c < 0x10000) {
    u[0] = static_cast<std::uint8_t>(0xE0 | (c >> 12));
    u[1] = static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F));
    u[2] = static_cast<std::uint8_t>(0x80 | (c & 0x3F)), n = 3;
  } else {
    u[0] = static_cast<std::uint8_t>(0xF0 | (c >> 18));
    u[1] = static_cast<std::uint8_t>(0x80 | ((c >> 12) & 0x3F));
    u[2] = static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F));
    u[3] = static_cast<std::uint8_t>(0x80 | (c & 0x3F)), n = 4;
  }
  put(u, n);
}

void PalmText::endLine() {
  if (!endsLine()) addByte('\n');
}

void PalmText::endParagraph() {
  if (out_.empty()) return;
  endLine();
  std::size_t n = out_.size();
  // "a" becomes "a\n\n", and a second call adds nothing.
  if (n < 2 || out_[n - 2] != '\n') addByte('\n');
}

std::string PalmText::nameFrom(std::uint64_t from) const {
  std::size_t start = static_cast<std::size_t>(std::min<std::uint64_t>(from, out_.size()));
  std::size_t end = out_.size();
  auto space = [](std::uint8_t c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; };
  while (start < end && space(out_[start])) ++start;
  while (end > start && space(out_[end - 1])) --end;
  std::string name;
  if (utf8_ || set_ == nullptr) {
    name.assign(out_.begin() + start, out_.begin() + end);
  } else {
    name = setBytesToUtf8(set_, out_.data() + start, end - start);
  }
  for (char& c : name) {
    if (c == '\n' || c == '\t') c = ' ';
  }
  return name;
}

std::size_t palmLimit(const PalmReadOptions& options) {
  // maxOutput can lower the format's limit but not raise it.
  return options.maxOutput == 0 ? kPalmTextLimit : std::min(options.maxOutput, kPalmTextLimit);
}

const Charset& windows1252() {
  const Charset* set = &palmLatin();
  findCharset("windows-1252", set);
  return *set;
}

std::string setBytesToUtf8(const Charset* set, const std::uint8_t* p, std::size_t n) {
  // The result is bounded at 1 MiB. With a null set PalmText turns its utf8 mode off and copies
  // the bytes as they are.
  PalmText text(set, true, std::size_t{1} << 20);
  text.addBytes(p, n);
  return std::string(text.bytes().begin(), text.bytes().end());
}

PalmStatus sayTooLarge(PalmBook& book, std::size_t limit) {
  addMessage(book.messages, "text too large (more than %llu bytes)",
             static_cast<unsigned long long>(limit));
  return PalmStatus::tooLarge;
}

// The enum's own order is not one of severity: tooLarge is declared last but ranks below
// unreadable and encrypted.
static int rank(PalmStatus s) {
  switch (s) {
    case PalmStatus::ok:
      return 0;
    case PalmStatus::truncated:
      return 1;
    case PalmStatus::damaged:
      return 2;
    case PalmStatus::tooLarge:
      return 3;
    case PalmStatus::unreadable:
      return 4;
    case PalmStatus::encrypted:
      return 5;
  }
  return 0;
}

PalmStatus worse(PalmStatus a, PalmStatus b) { return rank(a) >= rank(b) ? a : b; }

}  // namespace quillon
