#include "format/book.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "format/byte_order.h"
#include "format/identify.h"
#include "format/index.h"
#include "format/plan.h"
#include "record/record_buffer.h"
#include "record/text.h"

namespace quillon {

namespace {

// On Windows GCC's "printf" means the system library's formats; the lines
// use C99's (%zu, %llu), which mingw's C++ stdio provides.
#if defined(__MINGW32__)
#define QUILLON_LINE_FORMAT [[gnu::format(gnu_printf, 2, 3)]]
#else
#define QUILLON_LINE_FORMAT [[gnu::format(printf, 2, 3)]]
#endif

// Appends one printf-style line and its line feed.
QUILLON_LINE_FORMAT void addLine(std::string& messages, const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n < 0) return;
  messages.append(line, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof line - 1));
  messages.push_back('\n');
}

const Charset& setOf(const TextOptions& t) { return t.charset ? *t.charset : palmLatin(); }

// The text the records are cut from, after --utf8 and --unwrap, fed in the
// pieces a run reads so that a text past the limit is refused at the same
// point. False when the text is refused (status says why).
bool transformText(std::span<const std::uint8_t> in, TextOptions options,
                   std::vector<std::uint8_t>& text, BookStatus& status, BookReport& report) {
  constexpr std::size_t kPiece = 1 << 16;
  if (options.unwrap && options.estimateWidth) {
    // The wrap width is found from this much of the text: many thousands
    // of lines of any book.
    constexpr std::size_t kWidthSample = 4 << 20;
    WrapWidthEstimator estimator;
    const std::size_t sample = std::min(in.size(), kWidthSample);
    for (std::size_t at = 0; at < sample; at += kPiece) {
      estimator.feed(in.data() + at, std::min(kPiece, sample - at));
    }
    options.unwrapWidth = estimator.width();
  }
  TextTransform transform(options);
  std::size_t at = 0;
  for (;;) {
    const std::size_t take = std::min(kPiece, in.size() - at);
    if (take == 0) {
      transform.finish(text);
    } else {
      transform.feed(in.data() + at, take, text);
    }
    at += take;
    const Utf8Fault& fault = transform.fault();
    if (fault.found) {
      addLine(report.messages, "not UTF-8 at line %llu, byte %llu%s",
              static_cast<unsigned long long>(fault.line),
              static_cast<unsigned long long>(fault.byte), byteOrderMarkNote(fault));
      status = BookStatus::notUtf8;
      return false;
    }
    if (take == 0 || text.size() > kMaxTextSize) break;
  }
  report.unmapped = transform.unmappedCount();
  report.firstUnmappedLine = transform.firstUnmappedLine();
  const CharsetSuggestion s = suggestCharset(transform.codePointTally(), setOf(options));
  if (s.set != nullptr) report.suggestedCharset = s.set->name;
  return true;
}

// The text records after the layout, with their real offsets in the plan.
BookStatus appendRecords(std::span<const std::uint8_t> text, const BookOptions& options,
                         EncodePlan& plan, std::vector<std::uint8_t>& out) {
  RecordBuffer buffer;
  std::uint32_t textLength = 0;
  for (std::size_t k = 0; k < plan.n; ++k) {
    const std::size_t start = k * kTextRecordSize;
    const std::size_t end = std::min(text.size(), start + kTextRecordSize);
    buffer.assign(text.data() + start, end - start);
    // A CR LF pair split by the cut is one line end.
    const bool lfFollows = !options.binary && end < text.size() && text[end] == '\n';
    if (!options.binary) buffer.cleanText(lfFollows);
    textLength += static_cast<std::uint32_t>(buffer.length());
    if (options.compress) buffer.compressRecord();
    if (buffer.failed()) return BookStatus::noMemory;
    plan.offsets[k + 1] = static_cast<std::uint32_t>(out.size());
    out.insert(out.end(), buffer.data(), buffer.data() + buffer.length());
  }
  if (!options.binary) plan.info.textLength = textLength;
  return BookStatus::ok;
}

}  // namespace

BookStatus encodeBook(std::span<const std::uint8_t> input, const BookOptions& options,
                      std::vector<std::uint8_t>& out, BookReport& report) {
  out.clear();
  std::vector<std::uint8_t> transformed;
  std::span<const std::uint8_t> text = input;
  if (options.text.utf8 || options.text.unwrap) {
    BookStatus status = BookStatus::ok;
    if (!transformText(input, options.text, transformed, status, report)) return status;
    text = transformed;
  }
  if (text.size() > kMaxTextSize) {
    addLine(report.messages, "text too large (%llu bytes; at most %llu fit in a database)",
            static_cast<unsigned long long>(text.size()),
            static_cast<unsigned long long>(kMaxTextSize));
    return BookStatus::tooLarge;
  }
  const std::vector<std::uint8_t> name = storyNameBytes(options.name, options.text);
  EncodePlan plan = planEncode(text.size(), name, options.compress);
  report.name = shownName(plan.header, options.text);
  // The name the handheld will show: only 31 bytes fit, and letters the
  // set lacks take their nearest forms.
  if (name.size() > kNameSize - 1) {
    report.nameCut = true;
    addLine(report.messages, "story name cut to 31 bytes: <%s>", report.name.c_str());
  } else if (options.text.utf8 && report.name != options.name) {
    addLine(report.messages, "story name stored as <%s>", report.name.c_str());
  }
  out.resize(layoutSize(plan));
  out.reserve(out.size() + text.size() + text.size() / 8 + 16);
  const BookStatus status = appendRecords(text, options, plan, out);
  if (status != BookStatus::ok) {
    out.clear();
    return status;
  }
  serializeLayout(plan, options.category, out.data());
  report.records = plan.n;
  report.textLength = plan.info.textLength;
  if (report.unmapped != 0) {
    addLine(report.messages,
            "%llu character%s no equivalent in the handheld's character set (first on line %llu)",
            static_cast<unsigned long long>(report.unmapped),
            report.unmapped == 1 ? " has" : "s have",
            static_cast<unsigned long long>(report.firstUnmappedLine));
  }
  return BookStatus::ok;
}

namespace {

BookStatus notTheFormat(IndexFault fault, BookReport& report) {
  addLine(report.messages, ".prc file is not the correct format");
  if (const char* why = faultReason(fault)) addLine(report.messages, "%s", why);
  return BookStatus::notDatabase;
}

// A file of another kind: the refusal, then what the file is, from its
// header and its record list where the file holds it.
BookStatus notAnEText(std::span<const std::uint8_t> db, BookReport& report) {
  addLine(report.messages, ".prc file is not the correct format");
  std::size_t start = std::min(db.size(), kHeaderSize);
  if (start == kHeaderSize) {
    const std::size_t listEnd = kHeaderSize + kEntrySize * loadBE16(db.data() + kRecordCountOffset);
    if (listEnd <= db.size()) start = listEnd;
  }
  const DatabaseIdentity identity = identifyDatabase(db.first(start), db.size());
  addLine(report.messages, "%s", describeDatabase(identity).c_str());
  return BookStatus::notDatabase;
}

std::size_t writeLf(const void*, const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
  return crLfToLfBlock(in, n, out);
}

// Each byte of the handheld's set as UTF-8: up to three bytes each.
std::size_t writeUtf8(const void* set, const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
  return charsetToUtf8Block(*static_cast<const Charset*>(set), in, n, out);
}

}  // namespace

BookStatus decodeBook(std::span<const std::uint8_t> db, const BookOptions& options,
                      std::vector<std::uint8_t>& out, BookReport& report) {
  out.clear();
  if (db.size() > kMaxDatabaseSize) {
    addLine(report.messages, "database too large (more than %llu bytes)",
            static_cast<unsigned long long>(kMaxDatabaseSize));
    return BookStatus::tooLarge;
  }
  const Charset* set = options.text.utf8 ? &setOf(options.text) : nullptr;
  DatabaseIndex index;
  std::uint16_t count = 0;
  IndexFault fault = readHeader(db.data(), std::min(db.size(), kHeaderSize), db.size(), count);
  if (fault == IndexFault::none) {
    fault = readRecordList(db.data() + kHeaderSize, count, db.size(), index);
  }
  if (fault == IndexFault::notTextDatabase) return notAnEText(db, report);
  if (fault != IndexFault::none) return notTheFormat(fault, report);
  const std::size_t start = index.offsets[0];
  readTextInfo(db.data() + start, std::min(textInfoWanted(index), db.size() - start), index);
  if (index.encrypted) {
    addLine(report.messages, "the text is encrypted (DRM) and cannot be read");
    return BookStatus::encrypted;
  }
  index.name = printableName(db.data(), set);
  report.name = index.name;
  report.version = index.version;
  if (index.version != kStoredVersion && index.version != kCompressedVersion) {
    report.unknownVersion = true;
    addLine(report.messages, "WARNING: unknown file compression type:%d",
            static_cast<int>(static_cast<std::int8_t>(index.version)));
  }
  const RecordPlan plan = planDecode(index);
  report.records = plan.n;
  report.recordsDecoded = plan.decoded;
  report.recordsLeftOut = plan.leftOut;
  report.cutRecord = plan.cutInside;
  report.cutBefore = plan.cutBefore();

  RecordBuffer buffer;
  bool crBefore = false;  // the text decoded so far ends with CR
  bool crHeld = false;    // lf: a CR that ends a record waits for the next one's first byte
  for (std::size_t k = 1; k <= plan.decoded; ++k) {
    const std::uint64_t from = plan.start(k);
    buffer.assign(db.data() + from, static_cast<std::size_t>(plan.end(k) - from));
    const DecodeOutcome outcome =
        plan.compressed ? buffer.decompressRecord() : DecodeOutcome::sound;
    const std::size_t decoded = buffer.length();
    // A CR LF stored as it is stays one, also when the records split it.
    const bool endsWithCr = decoded != 0 && buffer.data()[decoded - 1] == '\r';
    if (options.lf) {
      buffer.rewrite(buffer.length(), writeLf, nullptr);
    } else if (!options.binary) {
      buffer.expandLineEnds(crBefore);
    }
    if (decoded != 0) crBefore = endsWithCr;
    if (set) buffer.rewrite(3 * buffer.length(), writeUtf8, set);
    if (buffer.failed()) {
      out.clear();
      return BookStatus::noMemory;
    }
    // The record a file ends inside is cut, not damaged.
    if (outcome == DecodeOutcome::damaged && k != plan.cutInside) {
      ++report.damagedRecords;
      // Records count from 0 in this line, as in the progress lines.
      addLine(report.messages,
              "WARNING: record %d is damaged; kept the %zu bytes decoded before the damage",
              static_cast<int>(k - 1), decoded);
    }
    std::size_t length = buffer.length();
    // Under lf a CR LF pair split between two records is one LF.
    if (options.lf && length != 0) {
      if (crHeld && buffer.data()[0] != '\n') out.push_back('\r');
      crHeld = buffer.data()[length - 1] == '\r';
      length -= crHeld;
    }
    if (options.maxOutput != 0 && length > options.maxOutput - std::min(options.maxOutput, out.size())) {
      out.clear();
      addLine(report.messages, "text too large (more than %llu bytes)",
              static_cast<unsigned long long>(options.maxOutput));
      return BookStatus::tooLarge;
    }
    out.insert(out.end(), buffer.data(), buffer.data() + length);
  }
  if (crHeld) out.push_back('\r');
  report.textLength = out.size();
  if (plan.cutInside != 0) {
    addLine(report.messages, "the file ends %s record %d; the text holds what could be decoded",
            report.cutBefore ? "before" : "inside", static_cast<int>(plan.cutInside));
    return BookStatus::truncated;
  }
  if (plan.leftOut != 0) {
    addLine(report.messages, "%d records after the text were left out (bookmarks or notes)",
            static_cast<int>(plan.leftOut));
  }
  if (report.damagedRecords != 0) {
    addLine(report.messages, "damaged records; the text holds what could be decoded");
    return BookStatus::damaged;
  }
  return BookStatus::ok;
}

}  // namespace quillon
