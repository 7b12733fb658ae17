// --info: what each file is, without converting it.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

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
#include "record/record_buffer.h"
#include "text/charset.h"

namespace quillon {

namespace {

struct ETextFigures {
  std::string name;
  std::uint16_t entries = 0;      // record 0 and the rest
  std::uint16_t textRecords = 0;  // decoded as text
  std::uint16_t leftOut = 0;      // records after the text
  std::uint32_t statedLength = 0;
  std::uint64_t textLength = 0;  // what the records hold, decoded
  bool compressed = true;
  std::uint16_t version = 0;
  std::uint16_t damaged = 0;
  bool cutShort = false;
};

// Reads the e-text's figures by the rules -d reads it by, decoding every
// text record; false on a read error. A header or record list that -d
// refuses leaves fault saying why.
bool readFigures(InputFile& file, const Charset* set, ETextFigures& f, IndexFault& fault) {
  std::uint8_t header[kHeaderSize];
  std::size_t got = 0;
  if (!file.readAt(0, header, kHeaderSize, got)) return false;
  std::uint16_t count = 0;
  DatabaseIndex index;
  fault = readHeader(header, got, file.size(), count);
  if (fault == IndexFault::none) {
    std::vector<std::uint8_t> list(std::size_t{kEntrySize} * count);
    if (!file.readAt(kHeaderSize, list.data(), list.size(), got) || got != list.size()) {
      return false;
    }
    fault = readRecordList(list.data(), count, file.size(), index);
  }
  if (fault != IndexFault::none) return true;
  std::uint8_t info[kRecordZeroLook] = {};
  if (!file.readAt(index.offsets[0], info, textInfoWanted(index), got)) return false;
  readTextInfo(info, got, index);
  const RecordPlan plan = planDecode(index);
  f.name = printableName(header, set);
  f.entries = count;
  f.version = index.version;
  f.statedLength = got >= 8 ? loadBE32(info + 4) : 0;
  f.compressed = plan.compressed;
  f.textRecords = plan.n;
  f.leftOut = plan.leftOut;
  f.cutShort = plan.cutInside != 0;
  RecordBuffer buffer;
  for (std::size_t k = 1; k <= plan.decoded; ++k) {
    const std::size_t length = static_cast<std::size_t>(plan.end(k) - plan.start(k));
    if (!buffer.reserve(length)) return false;
    if (!file.readAt(plan.start(k), buffer.data(), length, got)) return false;
    buffer.setLength(got);
    if (f.compressed && buffer.decompressRecord() == DecodeOutcome::damaged) ++f.damaged;
    f.textLength += buffer.length();
  }
  return true;
}

void printFigures(const char* path, const DatabaseIdentity& id, const ETextFigures& f,
                  std::uint64_t size) {
  char a[32];
  char b[32];
  std::printf("%s: %s\n", path, describeDatabase(id).c_str());
  std::printf("  story name      <%s>\n", f.name.c_str());
  std::printf("  records         %u: record 0 and %u of text\n", static_cast<unsigned>(f.entries),
              static_cast<unsigned>(f.textRecords));
  std::printf("  text length     %s bytes in the records (record 0 says %s)\n",
              groupedNumber(f.textLength, a), groupedNumber(f.statedLength, b));
  std::printf("  records are     %s\n", f.version == kStoredVersion ? "stored (version 1)"
                                        : f.version == kCompressedVersion
                                            ? "compressed (version 2)"
                                            : "of an unknown version, read as compressed");
  const double ratio = f.textLength == 0
                           ? 0.0
                           : static_cast<double>(size) * 100.0 / static_cast<double>(f.textLength);
  std::printf("  database        %s bytes, %.1f%% of the text\n", groupedNumber(size, a), ratio);
  if (f.leftOut != 0) {
    std::printf("  after the text  %u records (bookmarks or notes)\n",
                static_cast<unsigned>(f.leftOut));
  } else {
    std::printf("  after the text  no records\n");
  }
  if (f.damaged != 0) {
    std::printf("  damaged         %u records\n", static_cast<unsigned>(f.damaged));
  }
  if (f.cutShort) std::printf("  cut short       the file ends inside its records\n");
}

ExitStatus describeFile(const char* path, const Charset* set) {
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
    std::printf("%s: the text is encrypted (DRM) and cannot be read\n", path);
    return ExitStatus::badDatabase;
  }
  ETextFigures figures;
  IndexFault fault = IndexFault::none;
  if (!readFigures(file, set, figures, fault)) {
    std::printf("%s: read failed: %s\n", path, reasonText(file.error()));
    return ExitStatus::ioFailure;
  }
  if (fault != IndexFault::none) {
    const char* why = faultReason(fault);
    std::printf("%s: %s\n", path, why ? why : describeDatabase(id).c_str());
    return ExitStatus::badDatabase;
  }
  printFigures(path, id, figures, file.size());
  const bool sound = figures.damaged == 0 && !figures.cutShort;
  return sound ? ExitStatus::success : ExitStatus::badDatabase;
}

}  // namespace

bool identifyFile(InputFile& database, DatabaseIdentity& identity) {
  const std::uint64_t size = database.size();
  std::vector<std::uint8_t> start(kHeaderSize);
  std::size_t got = 0;
  if (!database.readAt(0, start.data(), start.size(), got)) return false;
  start.resize(got);
  if (got == kHeaderSize) {
    const std::size_t count = loadBE16(start.data() + kRecordCountOffset);
    const std::size_t listEnd = kHeaderSize + kEntrySize * count;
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
    const std::uint64_t end =
        identity.recordCount >= 2 ? loadBE32(start.data() + kHeaderSize + kEntrySize) : size;
    std::uint8_t zero[kRecordZeroLook] = {};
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
  const bool utf8 = options.utf8 || !options.charset.empty();
  const Charset* set = utf8 ? charsetOf(options) : nullptr;
  ExitStatus worst = ExitStatus::success;
  for (const char* path : paths) {
    const ExitStatus s = describeFile(path, set);
    if (static_cast<int>(s) > static_cast<int>(worst)) worst = s;
  }
  return worst;
}

}  // namespace quillon
