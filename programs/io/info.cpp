// --info: what each file is, without converting it.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bookmarks/bookmark.h"
#include "engine/decoder.h"
#include "engine/messages.h"
#include "format/byte_order.h"
#include "format/identify.h"
#include "format/index.h"
#include "format/layout.h"
#include "io/console.h"
#include "io/files.h"
#include "io/hints.h"
#include "io/identify_file.h"
#include "io/palm_run.h"
#include "io/runs.h"
#include "text/charset.h"

namespace quillon {

namespace {

// Filled in stages by readFigures: first the header, the record list and record 0, then the
// decoded figures, then the bookmarks, which need the decoded length. The values are complete only
// when readFigures returns true and leaves no fault; printFigures relies on that.
struct ETextFigures {
  std::string name;
  std::uint16_t entries = 0;      // record 0 and the rest
  std::uint16_t textRecords = 0;  // decoded as text
  std::uint16_t leftOut = 0;      // records after the text
  std::uint32_t statedLength = 0;
  std::uint64_t textLength = 0;  // what the records hold, decoded
  bool compressed = true;
  std::uint16_t version = 0;
  std::size_t damaged = 0;
  std::vector<std::size_t> damagedRecords;  // the first of them, by the database's index
  std::size_t cutRecord = 0;                // the record a cut ends in or before, or 0
  bool cutBefore = false;
  std::size_t bookmarks = 0;             // records after the text that are bookmarks
  std::vector<Bookmark> firstBookmarks;  // the first five of them, by offset
};

constexpr std::size_t kBookmarksShown = 5;

// The bookmarks after the text: how many, and the first of them.
bool readBookmarkFigures(InputFile& file, const DatabaseIndex& index, const RecordPlan& plan,
                         ETextFigures& f) {
  std::vector<Bookmark> marks;
  // f.textLength must already hold the decoded length, because a bookmark is accepted or dropped
  // by comparing its offset with it.
  if (!readBookmarkRecords(file, index, plan, f.textLength, marks)) return false;
  // Counted before the list is cut: twelve bookmarks leave a count of 12 and five entries, and
  // printFigures tells from the count that there are more.
  f.bookmarks = marks.size();
  if (marks.size() > kBookmarksShown) marks.resize(kBookmarksShown);
  f.firstBookmarks = std::move(marks);
  return true;
}

// The decoded text is only counted.
class CountingSink : public BookSink {
 public:
  void message(MessageKind, std::string_view) override {}
  // Returning true tells the decoder that the bytes were taken, so it goes on; the length is taken
  // from its report, not added up here.
  bool write(const std::uint8_t*, std::size_t) override { return true; }
};

// The records decoded by the engine as -d decodes them, in bounded memory,
// the text only counted; false on a read error.
bool decodeFigures(InputFile& file, ETextFigures& f) {
  DecodeSettings settings;
  settings.binary = true;
  BookDecoder decoder(settings);
  decoder.expectSize(file.size());
  CountingSink sink;
  std::vector<std::uint8_t> piece(64 * 1024);
  for (std::uint64_t at = 0; at < file.size();) {
    std::size_t got = 0;
    // The last piece is cut to what is left: a file of 150,000 bytes is read as 65,536, 65,536 and
    // 18,928.
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), file.size() - at));
    if (!file.readAt(at, piece.data(), want, got)) return false;
    // Nothing read before the known size is reached, as when the file has shrunk meanwhile, ends
    // the loop, which would otherwise never advance.
    if (got == 0) break;
    at += got;
    // A decoder that stops early is not a read error: finish() still runs, and the figures
    // gathered up to there are reported.
    if (decoder.push(piece.data(), got, sink) != BookStatus::ok) break;
  }
  BookReport report;
  decoder.finish(sink, report);
  f.textLength = report.textLength;
  f.damaged = report.damagedRecords;
  f.damagedRecords = report.damagedList;
  f.cutRecord = report.cutRecord;
  f.cutBefore = report.cutBefore;
  return true;
}

// Reads the e-text's figures by the rules -d reads it by, decoding every
// text record; false on a read error. A header or record list that -d
// refuses leaves fault saying why.
bool readFigures(InputFile& file, const Charset* set, ETextFigures& f, IndexFault& fault) {
  std::uint8_t header[kHeaderSize];
  std::size_t got = 0;
  if (!file.readAt(0, header, kHeaderSize, got)) return false;
  std::uint16_t count = 0;
  DatabaseIndex index;
  // The number of bytes really read goes along, so that a file shorter than a header is judged by
  // readHeader and not taken for a read error.
  fault = readHeader(header, got, file.size(), count);
  if (fault == IndexFault::none) {
    std::vector<std::uint8_t> list(std::size_t{kEntrySize} * count);
    // A list that comes back short counts as a failed read here, so readRecordList only ever sees
    // all the entries the header announced.
    if (!file.readAt(kHeaderSize, list.data(), list.size(), got) || got != list.size()) {
      return false;
    }
    fault = readRecordList(list.data(), count, file.size(), index);
  }
  // True with a fault set means that the file could be read but is refused. The figures are then
  // still at their defaults, so the caller must look at fault before printing them.
  if (fault != IndexFault::none) return true;
  std::uint8_t info[kRecordZeroLook] = {};
  if (!file.readAt(index.offsets[0], info, textInfoWanted(index), got)) return false;
  readTextInfo(info, got, index);
  const RecordPlan plan = planDecode(index);
  f.name = printableName(header, set);
  f.entries = count;
  f.version = index.version;
  // The length record 0 states is the big-endian number in its bytes 4 to 7: 00 01 E2 40 gives
  // 123,456. A record 0 with fewer than 8 bytes read counts as stating 0.
  f.statedLength = got >= 8 ? loadBE32(info + 4) : 0;
  f.compressed = plan.compressed;
  f.textRecords = plan.n;
  f.leftOut = plan.leftOut;
  // The order matters: decodeFigures sets the text length that readBookmarkFigures measures
  // offsets against, and a failed decode pass skips the bookmarks.
  return decodeFigures(file, f) && readBookmarkFigures(file, index, plan, f);
}

void printFigures(const char* path, const DatabaseIdentity& id, const ETextFigures& f,
                  std::uint64_t size, const Charset& set) {
  // Two buffers, since the line on the text length prints two grouped numbers in one call.
  char a[32];
  char b[32];
  std::printf("%s: %s\n", path, describeDatabase(id).c_str());
  // The sets are compared by address, so the note appears whenever the set in use is the
  // palmLatin() object itself, whether by default or by name.
  std::printf("  story name      <%s> (read in %s%s)\n", f.name.c_str(), set.name,
              &set == &palmLatin() ? ", the default set" : "");
  std::printf("  records         %u: record 0 and %u of text\n", static_cast<unsigned>(f.entries),
              static_cast<unsigned>(f.textRecords));
  std::printf("  text length     %s bytes in the records (record 0 says %s)\n",
              groupedNumber(f.textLength, a), groupedNumber(f.statedLength, b));
  std::printf("  records are     %s\n", f.version == kStoredVersion ? "stored (version 1)"
                                        : f.version == kCompressedVersion
                                            ? "compressed (version 2)"
                                            : "of an unknown version, read as compressed");
  // The whole file's size, header and list included, against the decoded text: 40,000 bytes for a
  // text of 80,000 give 50.0%. An empty text shows 0.0% instead of dividing by zero.
  const double ratio = f.textLength == 0
                           ? 0.0
                           : static_cast<double>(size) * 100.0 / static_cast<double>(f.textLength);
  std::printf("  database        %s bytes, %.1f%% of the text\n", groupedNumber(size, a), ratio);
  if (f.leftOut != 0) {
    std::printf("  after the text  %u record%s (bookmarks or notes)\n",
                static_cast<unsigned>(f.leftOut), f.leftOut == 1 ? "" : "s");
    if (f.bookmarks != 0) {
      std::printf("  bookmarks       %zu%s\n", f.bookmarks,
                  f.bookmarks > kBookmarksShown ? ", the first five:" : ":");
      for (const Bookmark& mark : f.firstBookmarks) {
        // printableName is given a field of kNameSize bytes, so the name is copied into a zeroed
        // one; at most kNameSize - 1 bytes are taken, which keeps a zero at the end however long
        // the name is.
        std::uint8_t field[kNameSize] = {};
        std::memcpy(field, mark.name.data(), std::min(mark.name.size(), kNameSize - 1));
        std::printf("    at %-11u <%s>\n", static_cast<unsigned>(mark.offset),
                    printableName(field, &set).c_str());
      }
    }
  } else {
    std::printf("  after the text  no records\n");
  }
  if (f.damaged != 0) {
    std::string which;
    for (std::size_t k : f.damagedRecords) which += (which.empty() ? "" : ", ") + std::to_string(k);
    // The decoder's list may hold fewer records than were damaged. With 4, 9 and 17 listed out of
    // eight, the line reads "4, 9, 17, ...".
    if (f.damaged > f.damagedRecords.size()) which += ", ...";
    std::printf("  damaged         %zu record%s (database record%s %s)\n", f.damaged,
                f.damaged == 1 ? "" : "s", f.damaged == 1 ? "" : "s", which.c_str());
  }
  if (f.cutRecord != 0) {
    std::printf("  cut short       the file ends %s database record %zu\n",
                f.cutBefore ? "before" : "inside", f.cutRecord);
  }
}

// Goes from the cheap questions to the costly one: opening, identifying, and only for an
// unencrypted e-text decoding every text record. Refusals and failures are printed on standard
// output under the path, just as the figures are, so the listing itself shows what became of a
// file.
ExitStatus describeFile(const char* path, const Charset& set) {
  InputFile file;
  if (!file.open(path, kMaxDatabaseSize)) {
    std::printf("%s: %s\n", path, reasonText(file.error()));
    return ExitStatus::cannotOpen;
  }
  DatabaseIdentity id;
  if (!identifyFile(file, id)) {
    std::printf("%s: read failed: %s\n", path, reasonText(file.error()));
    return ExitStatus::ioFailure;
  }
  if (isPalmBook(id)) return describePalmBookFile(file, path, id);
  if (id.kind != DatabaseKind::eText) {
    std::printf("%s: %s\n", path, describeDatabase(id).c_str());
    return ExitStatus::badDatabase;
  }
  if (id.encrypted) {
    std::printf("%s: %s\n", path, message::kEncrypted);
    return ExitStatus::badDatabase;
  }
  ETextFigures figures;
  IndexFault fault = IndexFault::none;
  if (!readFigures(file, &set, figures, fault)) {
    std::printf("%s: read failed: %s\n", path, reasonText(file.error()));
    return ExitStatus::ioFailure;
  }
  if (fault != IndexFault::none) {
    // A fault without a reason text of its own falls back on the description of what the file was
    // identified as.
    const char* why = faultReason(fault);
    std::printf("%s: %s\n", path, why ? why : describeDatabase(id).c_str());
    return ExitStatus::badDatabase;
  }
  printFigures(path, id, figures, file.size(), set);
  // The figures of a damaged or cut file are printed in full, but its status is still badDatabase,
  // so a script can tell it from a sound one.
  const bool sound = figures.damaged == 0 && figures.cutRecord == 0;
  return sound ? ExitStatus::success : ExitStatus::badDatabase;
}

}  // namespace

bool readBookmarkRecords(InputFile& database, const DatabaseIndex& index, const RecordPlan& plan,
                         std::uint64_t textLength, std::vector<Bookmark>& marks) {
  // Record 0 and the plan.n text records come first, so with 10 text records the first candidate
  // is record 11.
  for (std::size_t k = plan.n + 1u; k < index.offsets.size(); ++k) {
    const std::uint64_t start = index.offsets[k];
    // A record has no length of its own: it ends where the next one starts, and the last one where
    // the database ends.
    const std::uint64_t end = k + 1 < index.offsets.size() ? index.offsets[k + 1] : index.size;
    // The order of start and end is tested first, so the unsigned difference after it cannot wrap.
    // A record that fails a test is passed over as something other than a bookmark, not reported
    // as an error.
    if (end < start || end - start != kBookmarkRecordSize || end > index.size) continue;
    std::uint8_t record[kBookmarkRecordSize];
    std::size_t got = 0;
    if (!database.readAt(start, record, sizeof record, got)) return false;
    Bookmark mark;
    if (got == sizeof record && readBookmark(record, got, textLength, mark)) {
      marks.push_back(std::move(mark));
    }
  }
  // Stable, so that bookmarks at the same offset stay in the order of their records.
  std::stable_sort(marks.begin(), marks.end(),
                   [](const Bookmark& a, const Bookmark& b) { return a.offset < b.offset; });
  return true;
}

bool identifyFile(InputFile& database, DatabaseIdentity& identity) {
  const std::uint64_t size = database.size();
  std::vector<std::uint8_t> start(kHeaderSize);
  std::size_t got = 0;
  if (!database.readAt(0, start.data(), start.size(), got)) return false;
  start.resize(got);
  // Only a complete header has a record count to go by; a shorter file is identified from the
  // bytes there are.
  if (got == kHeaderSize) {
    const std::size_t count = loadBE16(start.data() + kRecordCountOffset);
    const std::size_t listEnd = kHeaderSize + kEntrySize * count;
    // The list is read only when it fits in the file, which also keeps a false count from asking
    // for more memory than the file's size. Otherwise identifyDatabase gets the header alone.
    if (listEnd <= size) {
      start.resize(listEnd);
      if (!database.readAt(kHeaderSize, start.data() + kHeaderSize, listEnd - kHeaderSize, got)) {
        return false;
      }
    }
  }
  identity = identifyDatabase(start, size);
  if (identity.kind == DatabaseKind::eText && identity.recordCount >= 1) {
    const std::uint32_t first = loadBE32(start.data() + kHeaderSize);
    // Record 0 ends where record 1 starts, or at the end of the file when it is the only record.
    const std::uint64_t end =
        identity.recordCount >= 2 ? loadBE32(start.data() + kHeaderSize + kEntrySize) : size;
    std::uint8_t zero[kRecordZeroLook] = {};
    // Both tests keep the subtractions below from wrapping. With first 1,000, end 5,000 and a file
    // of 3,000 bytes, record 0 is taken to be 2,000 bytes long. Offsets that make no sense leave
    // the identity as identifyDatabase found it, and that is no read error.
    if (first < size && end > first) {
      const std::size_t want = static_cast<std::size_t>(
          std::min<std::uint64_t>({kRecordZeroLook, end - first, size - first}));
      if (!database.readAt(first, zero, want, got)) return false;
      inspectRecordZero(std::span<const std::uint8_t>(zero, got), std::min(end, size) - first,
                        identity);
    }
  }
  return true;
}

ExitStatus describeFiles(const std::vector<const char*>& paths, const RunOptions& options) {
  // Story names as the handheld shows them: in the default set unless
  // --charset names another.
  const Charset* named = charsetOf(options);
  const Charset& set = named ? *named : palmLatin();
  ExitStatus worst = ExitStatus::success;
  for (const char* path : paths) {
    const ExitStatus s = describeFile(path, set);
    // A failing file does not stop the run. The statuses are compared by number, so the numeric
    // order of ExitStatus decides which one is returned, and the order of the paths does not
    // matter; with no paths the result is success.
    if (static_cast<int>(s) > static_cast<int>(worst)) worst = s;
  }
  return worst;
}

}  // namespace quillon
