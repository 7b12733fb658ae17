#include "engine/palm_route.h"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/messages.h"
#include "format/byte_order.h"
#include "format/identify.h"
#include "format/index.h"
#include "format/layout.h"
#include "palm/palm_book.h"
#include "record/text.h"

namespace quillon {

namespace {

// An e-text's record 0 is looked at this far for a MOBI header; one that
// starts later is read as the e-text it says it is.
constexpr std::uint64_t kMostBeforeRecordZero = 1 << 20;

MessageKind kindOf(const std::string& line) {
  if (line.rfind("WARNING:", 0) == 0) return MessageKind::warning;
  if (line.find("left out") != std::string::npos) return MessageKind::note;
  return MessageKind::problem;
}

BookStatus statusOf(PalmStatus s) {
  switch (s) {
    case PalmStatus::ok:
      return BookStatus::ok;
    case PalmStatus::damaged:
      return BookStatus::damaged;
    case PalmStatus::truncated:
      return BookStatus::truncated;
    case PalmStatus::unreadable:
      return BookStatus::notDatabase;
    case PalmStatus::encrypted:
      return BookStatus::encrypted;
    case PalmStatus::tooLarge:
      return BookStatus::tooLarge;
  }
  return BookStatus::notDatabase;
}

// The text in pieces, with the e-text decoder's line ends: CR LF unless
// lf or binary (a CR LF the book holds stays one).
bool writeText(const std::vector<std::uint8_t>& text, const DecodeSettings& settings,
               BookSink& sink) {
  constexpr std::size_t kPiece = 64 * 1024;
  std::vector<std::uint8_t> out(2 * kPiece);
  bool crBefore = false;
  for (std::size_t at = 0; at < text.size(); at += kPiece) {
    const std::size_t n = std::min(kPiece, text.size() - at);
    const std::uint8_t* p = text.data() + at;
    std::size_t m = n;
    if (!settings.binary && !settings.lf) {
      m = expandLineEndsBlock(p, n, out.data(), crBefore);
      p = out.data();
    }
    crBefore = text[at + n - 1] == '\r';
    if (!sink.write(p, m)) return false;
  }
  return true;
}

// The bookmarks at their offsets in the text as written: each LF that
// gains a CR moves those after it on by one. Names in UTF-8.
std::vector<Bookmark> writtenBookmarks(const PalmBook& book, const DecodeSettings& settings) {
  std::vector<PalmBookmark> marks = book.bookmarks;
  std::stable_sort(marks.begin(), marks.end(), [](const PalmBookmark& a, const PalmBookmark& b) {
    return a.offset < b.offset;
  });
  const bool expands = !settings.binary && !settings.lf;
  std::vector<Bookmark> out;
  std::uint64_t added = 0;
  std::size_t at = 0;
  for (const PalmBookmark& m : marks) {
    const std::size_t to =
        static_cast<std::size_t>(std::min<std::uint64_t>(m.offset, book.text.size()));
    for (; expands && at < to; ++at) {
      if (book.text[at] == '\n' && (at == 0 || book.text[at - 1] != '\r')) ++added;
    }
    const std::uint64_t offset = m.offset + added;
    if (offset > 0xFFFFFFFFu) break;
    out.push_back({static_cast<std::uint32_t>(offset), m.name});
  }
  return out;
}

}  // namespace

PalmRoute palmRouteOf(std::span<const std::uint8_t> start, bool final) {
  if (start.size() < kHeaderSize) return final ? PalmRoute::eText : PalmRoute::needMore;
  const std::uint8_t* h = start.data();
  auto is = [&](const char* type, const char* creator) {
    return std::equal(type, type + 4, h + kTypeOffset) &&
           std::equal(creator, creator + 4, h + kCreatorOffset);
  };
  if (is("zTXT", "GPlm") || is("PNRd", "PPrs") || is("BOOK", "MOBI")) return PalmRoute::palmBook;
  if (!is("TEXt", "REAd") || loadBE16(h + kRecordCountOffset) == 0) return PalmRoute::eText;
  if (start.size() < kHeaderSize + 4) return final ? PalmRoute::eText : PalmRoute::needMore;
  const std::uint64_t first = loadBE32(h + kHeaderSize);
  if (first > kMostBeforeRecordZero) return PalmRoute::eText;
  if (start.size() < first + 20) return final ? PalmRoute::eText : PalmRoute::needMore;
  return std::equal(h + first + 16, h + first + 20, "MOBI") ? PalmRoute::palmBook
                                                            : PalmRoute::eText;
}

bool readsAsPalmBook(std::span<const std::uint8_t> database) {
  if (database.size() < kHeaderSize || !isTextDatabaseHeader(database.data())) return true;
  PalmBookInfo info;
  return describePalmBook(database, info) != PalmStatus::unreadable;
}

BookStatus decodePalmBook(std::span<const std::uint8_t> database, const DecodeSettings& settings,
                          BookSink& sink, BookReport& report) {
  PalmReadOptions options;
  options.utf8 = settings.set != nullptr;
  options.charset = settings.set;
  options.maxOutput = static_cast<std::size_t>(std::min<std::uint64_t>(
      settings.maxOutput == 0 ? kPalmTextLimit : settings.maxOutput, kPalmTextLimit));
  PalmBook book;
  const PalmStatus s = readPalmBook(database, options, book);
  // The name as an e-text's is shown: in the text's set under utf8.
  if (database.size() >= kHeaderSize) report.name = printableName(database.data(), settings.set);
  report.records = book.info.textRecords;
  report.recordsDecoded = book.info.textRecords;
  if (s == PalmStatus::unreadable) sink.message(MessageKind::refusal, message::kNotTheFormat);
  std::size_t start = 0;
  while (start < book.messages.size()) {
    std::size_t end = book.messages.find('\n', start);
    if (end == std::string::npos) end = book.messages.size();
    const std::string line = book.messages.substr(start, end - start);
    sink.message(kindOf(line), line);
    start = end + 1;
  }
  if (s == PalmStatus::encrypted || s == PalmStatus::unreadable || s == PalmStatus::tooLarge) {
    return statusOf(s);
  }
  report.bookmarks = writtenBookmarks(book, settings);
  if (!writeText(book.text, settings, sink)) return BookStatus::stopped;
  report.textLength = book.text.size();
  return statusOf(s);
}

}  // namespace quillon
