// Database to text, in stages: open the database, read its header and
// record list (or refuse it), plan the text records, open the text file,
// decode and write the records in batches, commit.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "format/index.h"
#include "format/layout.h"
#include "io/console.h"
#include "io/failures.h"
#include "io/files.h"
#include "io/runs.h"
#include "io/workers.h"
#include "record/record_buffer.h"
#include "text/charset.h"
#include "text/text_transform.h"

namespace quillon {

namespace {

// Below this many records a run stays on the calling thread: decoding is
// quick, and starting helpers costs more than they give up to about 1 MB
// of text. Above it, a helper for every 64 records.
constexpr std::size_t kDecodeHelperThreshold = 256;
constexpr std::size_t kDecodeRecordsPerHelper = 64;

// Each byte of the handheld's set as UTF-8: up to three bytes each.
std::size_t writeUtf8(const void* set, const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
  return charsetToUtf8Block(*static_cast<const Charset*>(set), in, n, out);
}

ExitStatus notTheFormat(const char* why) {
  warn(".prc file is not the correct format");
  if (why) warn("\n%s\n", why);
  return ExitStatus::badDatabase;
}

// The header and the record list. Everything the record loop relies on is
// checked here, before the text file is created.
ExitStatus readIndex(InputFile& database, const char* databasePath, const Charset* set,
                     DatabaseIndex& index) {
  std::uint8_t header[kHeaderSize];
  std::size_t got = 0;
  if (!database.readAt(0, header, kHeaderSize, got)) {
    return readFailed(databasePath, database.error());
  }
  std::uint16_t count = 0;
  IndexFault fault = readHeader(header, got, database.size(), count);
  if (fault == IndexFault::none) {
    // The list follows the header in the stream.
    std::vector<std::uint8_t> list(std::size_t{kEntrySize} * count);
    if (!database.read(list.data(), list.size(), got) || got != list.size()) {
      return readFailed(databasePath, database.error());
    }
    fault = readRecordList(list.data(), count, database.size(), index);
  }
  if (fault != IndexFault::none) return notTheFormat(faultReason(fault));
  std::uint8_t info[kTextInfoSize] = {};
  if (!database.readAt(index.offsets[0], info, textInfoWanted(index), got)) {
    return readFailed(databasePath, database.error());
  }
  readTextInfo(info, got, index);
  index.name = printableName(header, set);
  return ExitStatus::success;
}

// The records, read and written in order; batches of them are decoded on
// several cores meanwhile.
class DecodeRun {
 public:
  DecodeRun(InputFile& database, const char* databasePath, std::FILE* out, const char* textPath,
            const DatabaseIndex& index, const RecordPlan& plan, bool binary, const Charset* set)
      : database_(database),
        databasePath_(databasePath),
        out_(out),
        textPath_(textPath),
        index_(index),
        plan_(plan),
        binary_(binary),
        set_(set) {}

  ExitStatus load(Batch& b) {
    b.count = 0;
    while (b.count < kDecodeBatch && recordsRead_ < plan_.decoded) {
      const std::size_t k = ++recordsRead_;
      const std::uint64_t start = plan_.start(k);
      const std::size_t length = static_cast<std::size_t>(plan_.end(k) - start);
      RecordBuffer& buffer = b.records[b.count];
      if (!buffer.reserve(length)) return outOfMemory();
      std::size_t got = 0;
      if (!database_.readAt(start, buffer.data(), length, got)) {
        return readFailed(databasePath_, database_.error());
      }
      buffer.setLength(got);
      ++b.count;
    }
    return ExitStatus::success;
  }

  void transform(Batch& b, std::size_t k) const {
    Batch::Note& note = b.notes[k];
    note.outcome = plan_.compressed ? b.records[k].decompressRecord() : DecodeOutcome::sound;
    const RecordBuffer& decoded = b.records[k];
    note.decodedLength = decoded.length();
    note.decodedStartsWithLf = decoded.length() != 0 && decoded.data()[0] == '\n';
    note.decodedEndsWithCr = decoded.length() != 0 && decoded.data()[decoded.length() - 1] == '\r';
    // Records are expanded apart, each as if the one before did not end
    // with CR; store() drops the CR an LF gained after such a record.
    if (!binary_) b.records[k].expandLineEnds();
    if (set_) b.records[k].rewrite(3 * b.records[k].length(), writeUtf8, set_);
  }

  ExitStatus store(Batch& b) {
    for (std::size_t k = 0; k < b.count; ++k) {
      const RecordBuffer& record = b.records[k];
      if (record.failed()) return outOfMemory();
      const int i = static_cast<int>(recordsWritten_++);
      // The record a file ends inside is cut, not damaged: the run says so
      // once at its end.
      const bool cut = recordsWritten_ == plan_.cutInside;
      if (b.notes[k].outcome == DecodeOutcome::damaged && !cut) {
        anyDamage_ = true;
        warn("\nWARNING: record %d is damaged; kept the %zu bytes decoded before the damage", i,
             b.notes[k].decodedLength);
      }
      // Records count from 0 here, so the last line of five reads "record 4 of 5".
      say("\rreconverting %s: record %d of %d", index_.name.c_str(), i, static_cast<int>(plan_.n));
      // A CR LF pair split between two records stays one CR LF.
      const std::size_t skip = !binary_ && crBefore_ && b.notes[k].decodedStartsWithLf ? 1 : 0;
      if (b.notes[k].decodedLength != 0) crBefore_ = b.notes[k].decodedEndsWithCr;
      const std::size_t length = record.length() - skip;
      if (length != 0 && std::fwrite(record.data() + skip, 1, length, out_) != length) {
        return writeFailed(textPath_, errno);
      }
    }
    return ExitStatus::success;
  }

  bool anyDamage() const { return anyDamage_; }

 private:
  InputFile& database_;
  const char* databasePath_;
  std::FILE* out_;
  const char* textPath_;
  const DatabaseIndex& index_;
  const RecordPlan& plan_;
  bool binary_;
  const Charset* set_;  // under --utf8, the set the records are in
  std::size_t recordsRead_ = 0;
  std::size_t recordsWritten_ = 0;
  bool crBefore_ = false;  // the text written so far ends with CR
  bool anyDamage_ = false;
};

ExitStatus decodeRecords(DecodeRun& run, std::size_t records) {
  std::unique_ptr<Batch[]> batches(new (std::nothrow) Batch[2]);
  if (!batches) return outOfMemory();
  WorkerPool pool(helpersFor(records, kDecodeHelperThreshold, kDecodeRecordsPerHelper));
  return runBatches(pool, batches[0], batches[1], run);
}

}  // namespace

ExitStatus decodeFile(const char* databasePath, const char* textPath, const RunOptions& options) {
  const bool utf8 = options.utf8 || !options.charset.empty();
  const Charset* set = utf8 ? charsetOf(options) : nullptr;
  InputFile database;
  const std::string openMessage = std::string("problem opening source file ") + databasePath;
  if (!database.open(databasePath, kMaxDatabaseSize, kHeaderSize, isTextDatabaseHeader)) {
    if (database.temporaryFault() != TemporaryFault::none) {
      return temporaryFailed(openMessage.c_str(), database.temporaryFault(), database.error());
    }
    if (database.error() == ENOMEM) return outOfMemory();
    return openFailed(openMessage.c_str(), databasePath, database.error());
  }
  if (sameFile(databasePath, textPath)) {
    sayProblem("%s: the database and the text file are the same file", textPath);
    return ExitStatus::cannotOpen;
  }
  if (database.size() > kMaxDatabaseSize) {
    sayProblem("%s: database too large (more than %llu bytes)", databasePath,
               static_cast<unsigned long long>(kMaxDatabaseSize));
    return ExitStatus::ioFailure;
  }
  DatabaseIndex index;
  ExitStatus status = readIndex(database, databasePath, set, index);
  if (status != ExitStatus::success) return status;
  if (index.version != kStoredVersion && index.version != kCompressedVersion) {
    warn("\nWARNING: unknown file compression type:%d",
         static_cast<int>(static_cast<std::int8_t>(index.version)));
  }
  const RecordPlan plan = planDecode(index);

  OutputFile text;
  if (!text.open(textPath, OutputFile::Access::append)) {
    // "openin" is the message as it has always read; scripts match it.
    std::string message = std::string("problem openin output file ") + textPath;
    if (text.temporaryFault() != TemporaryFault::none) {
      return temporaryFailed(message.c_str(), text.temporaryFault(), text.error());
    }
    return openFailed(message.c_str(), textPath, text.error());
  }
  // Where the text is written first, for a write that fails.
  const std::string written = text.gathers() ? temporaryFolder() : textPath;
  DecodeRun run(database, databasePath, text.stream(), written.c_str(), index, plan, options.binary,
                set);
  status = decodeRecords(run, plan.decoded);
  if (status != ExitStatus::success) return status;
  if (!text.commit()) return writeFailed(textPath, text.error());
  if (plan.cutInside != 0) {
    const bool before = index.offsets[plan.cutInside] >= index.size;
    sayProblem("%s: the file ends %s record %d; the text holds what could be decoded", databasePath,
               before ? "before" : "inside", static_cast<int>(plan.cutInside));
    return ExitStatus::badDatabase;
  }
  if (plan.leftOut != 0) {
    warn("\n%d records after the text were left out (bookmarks or notes)\n",
         static_cast<int>(plan.leftOut));
  }
  if (run.anyDamage()) {
    sayProblem("%s: damaged records; the text holds what could be decoded", databasePath);
    return ExitStatus::badDatabase;
  }
  return ExitStatus::success;
}

}  // namespace quillon
