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

#include "format/byte_order.h"
#include "format/identify.h"
#include "format/layout.h"
#include "io/console.h"
#include "io/failures.h"
#include "io/files.h"
#include "io/hints.h"
#include "io/identify_file.h"
#include "io/runs.h"
#include "io/workers.h"
#include "record/lf_line_ends.h"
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

// Record 0's bytes looked at: the text information and a Mobipocket
// header's mark at byte 16.
constexpr std::size_t kRecordZeroLook = 20;

// What the header and the record list say, once they are found sound.
struct DatabaseIndex {
  std::string name;                    // fit for a terminal
  std::vector<std::uint32_t> offsets;  // entry k's offset, k = 0 for record 0
  std::uint8_t version = 0;            // low byte of record 0's compression version
  std::uint16_t textRecords = 0;       // record 0's count of text records
  std::uint64_t size = 0;              // of the whole file
  bool mobiHeader = false;             // record 0 carries a Mobipocket header
};

// The name from an untrusted header, fit for a terminal: at most 32 bytes,
// up to the first zero byte, control bytes shown as '?'; under --utf8 read
// in the handheld's set.
std::string printableName(const std::uint8_t* field, const Charset* set) {
  std::vector<std::uint8_t> name;
  for (std::size_t i = 0; i < kNameSize && field[i] != 0; ++i) {
    std::uint8_t c = field[i];
    // C1 controls too, which a set without a character there reads as such.
    const bool control = c < 0x20 || c == 0x7F || (set && !holdsCharacter(*set, c) && c < 0xA0);
    name.push_back(control ? '?' : c);
  }
  if (!set) return std::string(name.begin(), name.end());
  std::vector<std::uint8_t> utf8;
  charsetToUtf8(*set, name.data(), name.size(), utf8);
  return std::string(utf8.begin(), utf8.end());
}

std::size_t writeLf(const void*, const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
  return crLfToLfBlock(in, n, out);
}

// Each byte of the handheld's set as UTF-8: up to three bytes each.
std::size_t writeUtf8(const void* set, const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
  return charsetToUtf8Block(*static_cast<const Charset*>(set), in, n, out);
}

// The e-text creators: the usual one, and TealDoc's, which keeps the same
// layout.
bool eTextCreator(const std::uint8_t* creator) {
  return std::memcmp(creator, kDatabaseCreator.data(), 4) == 0 ||
         std::memcmp(creator, "TlDc", 4) == 0;
}

// Whether a header names a text database; a pipe that does not is read
// no further.
bool isTextDatabaseHeader(const std::uint8_t* header) {
  return eTextCreator(header + kCreatorOffset) &&
         std::memcmp(header + kTypeOffset, kDatabaseType.data(), 4) == 0;
}

// A pipe is read on when its header names an e-text, or a Palm database
// of another kind, which the refusal then names from the whole file;
// anything else is refused as soon as its header is in.
bool worthReading(const std::uint8_t* header) {
  if (isTextDatabaseHeader(header)) return true;
  const DatabaseKind kind = identifyDatabase({header, kHeaderSize}, kMaxDatabaseSize).kind;
  return isPalmDatabase(kind);
}

ExitStatus notTheFormat(const char* why) {
  warn(".prc file is not the correct format");
  if (why) warn("\n%s\n", why);
  return ExitStatus::badDatabase;
}

// A file of another kind: the refusal, then what the file is.
ExitStatus notAnEText(InputFile& database, const char* databasePath) {
  warn(".prc file is not the correct format");
  DatabaseIdentity identity;
  if (!identifyFile(database, identity)) return readFailed(databasePath, database.error());
  warn("\n%s: %s\n", databasePath, describeDatabase(identity).c_str());
  if (identity.kind == DatabaseKind::mobipocket) {
    hint("a Mobipocket book's text is Mobipocket markup; quillon reads PalmDOC e-texts only");
  }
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
  if (got < kHeaderSize || !isTextDatabaseHeader(header)) return notAnEText(database, databasePath);
  const std::uint64_t size = database.size();
  const std::uint16_t count = loadBE16(header + kRecordCountOffset);
  if (count == 0) return notTheFormat("the header counts no records, not even record 0");
  const std::uint64_t listEnd = kHeaderSize + std::uint64_t{kEntrySize} * count;
  if (listEnd > size) return notTheFormat("the file is shorter than its record list");
  // The list follows the header in the stream.
  index.offsets.resize(count);
  for (std::size_t k = 0; k < count; ++k) {
    std::uint8_t entry[kEntrySize];
    if (!database.read(entry, kEntrySize, got) || got != kEntrySize) {
      return readFailed(databasePath, database.error());
    }
    index.offsets[k] = loadBE32(entry);
  }
  const std::vector<std::uint32_t>& offsets = index.offsets;
  if (std::uint64_t{offsets[0]} + 1 >= size) {
    return notTheFormat("record 0 lies past the end of the file");
  }
  // Offsets past the end of the file are those of a file cut short, which
  // the plan of the records deals with.
  for (std::size_t k = 2; k < count; ++k) {
    if (offsets[k] < offsets[k - 1]) return notTheFormat("the record offsets run backwards");
  }
  // Only the low byte of record 0's compression version counts. Its first
  // 20 bytes also tell an encrypted text and a Mobipocket header.
  std::uint8_t info[kRecordZeroLook] = {};
  const std::uint64_t infoEnd = std::min<std::uint64_t>(count > 1 ? offsets[1] : size, size);
  const std::uint64_t recordZeroLength = infoEnd > offsets[0] ? infoEnd - offsets[0] : 0;
  const std::size_t infoLength =
      static_cast<std::size_t>(std::min<std::uint64_t>(kTextInfoSize, recordZeroLength));
  const std::size_t lookLength =
      static_cast<std::size_t>(std::min<std::uint64_t>(kRecordZeroLook, recordZeroLength));
  std::size_t infoGot = 0;
  if (!database.readAt(offsets[0], info, std::max<std::size_t>(lookLength, 2), infoGot)) {
    return readFailed(databasePath, database.error());
  }
  DatabaseIdentity identity;
  inspectRecordZero(std::span<const std::uint8_t>(info, std::min(infoGot, lookLength)),
                    recordZeroLength, identity);
  if (identity.encrypted) {
    sayProblem("%s: the text is encrypted (DRM) and cannot be read", databasePath);
    return ExitStatus::badDatabase;
  }
  index.mobiHeader = identity.mobiHeader;
  index.version = info[1];
  // The count of text records, where record 0 is long enough to hold it.
  if (infoGot >= 10 && infoLength >= 10) index.textRecords = loadBE16(info + 8);
  index.name = printableName(header, set);
  index.size = size;
  return ExitStatus::success;
}

// Which records are text, where each one ends, and where the file does.
struct RecordPlan {
  std::uint16_t n = 0;          // text records: entries 1 to n
  std::uint16_t decoded = 0;    // records to decode: n, or up to the one the file ends in
  std::uint16_t cutInside = 0;  // the record the file ends inside, or 0
  std::uint16_t leftOut = 0;    // records after the text (bookmarks, notes)
  bool compressed = true;

  // Record k (1 <= k <= n) is the bytes [start(k), end(k)) of the file.
  const DatabaseIndex* index = nullptr;
  std::uint64_t start(std::size_t k) const {
    return std::min<std::uint64_t>(index->offsets[k], index->size);
  }
  std::uint64_t end(std::size_t k) const {
    // The last record runs to the end of the file, so bytes appended after
    // it belong to it; a text followed by other records ends where the
    // next one begins.
    bool last = k + 1 == index->offsets.size();
    return last ? index->size : std::min<std::uint64_t>(index->offsets[k + 1], index->size);
  }
};

RecordPlan planRecords(const DatabaseIndex& index) {
  RecordPlan plan;
  plan.index = &index;
  const auto after0 = static_cast<std::uint16_t>(index.offsets.size() - 1);
  plan.n = after0;
  // Other programs keep bookmarks or notes in records after the text, and
  // record 0 then counts only the text records. A count of 0, or one that
  // is not smaller, says nothing of the kind.
  if (index.textRecords >= 1 && index.textRecords < after0) {
    plan.n = index.textRecords;
    plan.leftOut = static_cast<std::uint16_t>(after0 - plan.n);
  }
  plan.decoded = plan.n;
  // A file cut short: the records wholly in it, then the one it ends in
  // (the last record runs to the end of the file, so only its start can
  // lie beyond it).
  for (std::uint16_t k = 1; k <= plan.n; ++k) {
    const std::uint64_t next = k < after0 ? index.offsets[k + 1] : index.offsets[k];
    if (next > index.size) {
      plan.decoded = k;
      plan.cutInside = k;
      break;
    }
  }
  // Every version but 1, stored, is read as compressed.
  plan.compressed = index.version != kStoredVersion;
  return plan;
}

// The records, read and written in order; batches of them are decoded on
// several cores meanwhile.
class DecodeRun {
 public:
  DecodeRun(InputFile& database, const char* databasePath, std::FILE* out, const char* textPath,
            const DatabaseIndex& index, const RecordPlan& plan, bool binary, bool lf,
            const Charset* set)
      : database_(database),
        databasePath_(databasePath),
        out_(out),
        textPath_(textPath),
        index_(index),
        plan_(plan),
        binary_(binary),
        lf_(lf),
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
    if (lf_) {
      b.records[k].rewrite(b.records[k].length(), writeLf, nullptr);
    } else if (!binary_) {
      // Records are expanded apart, each as if the one before did not end
      // with CR; store() drops the CR an LF gained after such a record.
      b.records[k].expandLineEnds();
    }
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
      const std::size_t skip =
          !binary_ && !lf_ && crBefore_ && b.notes[k].decodedStartsWithLf ? 1 : 0;
      if (b.notes[k].decodedLength != 0) crBefore_ = b.notes[k].decodedEndsWithCr;
      if (!writeText(record.data() + skip, record.length() - skip)) {
        return writeFailed(textPath_, errno);
      }
    }
    return ExitStatus::success;
  }

  // After the last record: a CR held back at the end of a record that no
  // LF followed.
  ExitStatus close() {
    if (crHeld_) {
      crHeld_ = false;
      if (std::fputc('\r', out_) == EOF) return writeFailed(textPath_, errno);
    }
    return ExitStatus::success;
  }
  bool anyDamage() const { return anyDamage_; }

 private:
  // With --lf a CR that ends a record waits for the next record's first
  // byte: an LF there makes the two one line end.
  bool writeText(const std::uint8_t* bytes, std::size_t n) {
    if (lf_ && n != 0) {
      if (crHeld_ && bytes[0] != '\n' && std::fputc('\r', out_) == EOF) return false;
      crHeld_ = bytes[n - 1] == '\r';
      n -= crHeld_;
    }
    return n == 0 || std::fwrite(bytes, 1, n, out_) == n;
  }

  InputFile& database_;
  const char* databasePath_;
  std::FILE* out_;
  const char* textPath_;
  const DatabaseIndex& index_;
  const RecordPlan& plan_;
  bool binary_;
  bool lf_;  // line ends as LF
  bool crHeld_ = false;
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
  if (!database.open(databasePath, kMaxDatabaseSize, kHeaderSize, worthReading)) {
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
  const RecordPlan plan = planRecords(index);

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
  if (index.mobiHeader) {
    hint("%s holds Mobipocket markup (HTML): the text comes with its tags",
         hintName(databasePath, true));
  }
  DecodeRun run(database, databasePath, text.stream(), written.c_str(), index, plan, options.binary,
                options.lf, set);
  status = decodeRecords(run, plan.decoded);
  if (status == ExitStatus::success) status = run.close();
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
