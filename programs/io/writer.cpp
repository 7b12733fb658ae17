// Text to database, in stages: open the files, plan the records from the
// text's size, write the layout with placeholder offsets, transform and
// write the records in batches, patch the record list and record 0, commit.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "format/layout.h"
#include "format/plan.h"
#include "io/console.h"
#include "io/failures.h"
#include "io/files.h"
#include "io/runs.h"
#include "io/text_source.h"
#include "io/workers.h"
#include "record/record_buffer.h"
#include "text/charset.h"
#include "text/text_transform.h"

namespace quillon {

namespace {

// Below this many records a run stays on the calling thread: starting
// helpers costs more than they give (measured: 32 records run faster on
// one core, 64 on two). Above it, a helper for every 16 records.
constexpr std::size_t kEncodeHelperThreshold = 48;

// How much a pipe or FIFO may bring of a text that --utf8, --charset or
// --unwrap transforms: four times what a database holds, as a character
// of four bytes in UTF-8 becomes one byte of the handheld's set. The
// input waits in a temporary file, not in memory.
constexpr std::uint64_t kMaxPipedRawText = 4 * (kMaxTextSize + 1);
constexpr std::size_t kEncodeRecordsPerHelper = 16;

bool writeAll(std::FILE* f, const std::uint8_t* bytes, std::size_t n) {
  return n == 0 || std::fwrite(bytes, 1, n, f) == n;
}

// Header, record list with the placeholders, two zero bytes and record 0.
bool writeLayout(std::FILE* f, const EncodePlan& plan, std::int16_t category) {
  const std::vector<std::uint8_t> layout = serializeLayout(plan, category);
  return writeAll(f, layout.data(), layout.size());
}

// The real offsets and record 0 go in at the end, in one pass over the
// text records' entries, the gap and record 0, which follow each other.
bool patchLayout(std::FILE* f, const EncodePlan& plan, std::int16_t category) {
  if (plan.n == 0) return true;
  const std::vector<std::uint8_t> layout = serializeLayout(plan, category);
  return std::fseek(f, static_cast<long>(kPatchOffset), SEEK_SET) == 0 &&
         writeAll(f, layout.data() + kPatchOffset, layout.size() - kPatchOffset);
}

// The records, read in 4096-byte pieces and written in order; batches of
// them are cleaned and compressed on several cores meanwhile.
class EncodeRun {
 public:
  EncodeRun(TextSource& text, const char* textPath, std::FILE* out, const char* databasePath,
            EncodePlan& plan, const RunOptions& options)
      : text_(text),
        textPath_(textPath),
        out_(out),
        databasePath_(databasePath),
        plan_(plan),
        options_(options),
        textSize_(text.size()),
        position_(plan.offsets[0] + kTextInfoSize) {}

  ExitStatus load(Batch& b) {
    b.count = 0;
    while (b.count < kEncodeBatch && recordsRead_ < plan_.n) {
      RecordBuffer& buffer = b.records[b.count];
      buffer.reset();
      if (buffer.failed()) return outOfMemory();
      // The piece as the size cut it: a text that grew meanwhile gives no
      // more than its size.
      const std::size_t want = static_cast<std::size_t>(
          std::min<std::uint64_t>(kTextRecordSize, textSize_ - bytesRead_));
      std::size_t r = 0;
      if (!text_.read(buffer.data(), want, r)) return readFailed(textPath_, text_.error());
      bytesRead_ += r;
      // A text that shrank while it was read, or a file that holds less
      // than its size says, would leave records out that record 0 and the
      // record list count: the run fails rather than write that.
      if (r < want) {
        sayProblem("%s: the text ended before its size was read (%llu of %llu bytes)", textPath_,
                   static_cast<unsigned long long>(bytesRead_),
                   static_cast<unsigned long long>(textSize_));
        return ExitStatus::ioFailure;
      }
      buffer.setLength(r);
      Batch::Note& note = b.notes[b.count++];
      note.readLength = r;
      // A CR LF pair split by the cut is one line end: the clean-up of
      // this piece needs the next piece's first byte.
      note.lfFollows = !options_.binary && text_.peek() == '\n';
      ++recordsRead_;
    }
    return ExitStatus::success;
  }

  void transform(Batch& b, std::size_t k) const {
    Batch::Note& note = b.notes[k];
    if (!options_.binary) b.records[k].cleanText(note.lfFollows);
    note.textLength = b.records[k].length();
    if (options_.compress) b.records[k].compressRecord();
  }

  ExitStatus store(Batch& b) {
    for (std::size_t k = 0; k < b.count; ++k) {
      const RecordBuffer& record = b.records[k];
      if (record.failed()) return outOfMemory();
      const std::uint32_t i = recordsWritten_++;
      plan_.offsets[i + 1] = position_;
      const std::size_t r = b.notes[k].readLength;
      const std::size_t w = record.length();
      if (!writeAll(out_, record.data(), w)) return writeFailed(databasePath_, errno);
      position_ += static_cast<std::uint32_t>(w);
      textLength_ += static_cast<std::uint32_t>(b.notes[k].textLength);
      say("\rconverting record %d of %d", static_cast<int>(i + 1), static_cast<int>(plan_.n));
      // "%f5.1" is a plain %f followed by the characters 5.1: the line has
      // always read so, and scripts that parse it expect it.
      if (options_.report && w != 0 && options_.compress) {
        say("\noriginal %d bytes, compressed to %d bytes, ratio: %f5.1\n", static_cast<int>(r),
            static_cast<int>(w), static_cast<double>(w) * 100.0 / static_cast<double>(r));
      }
    }
    return ExitStatus::success;
  }

  // After the last batch: record 0 states the bytes the records hold once
  // cleaned, or with -b the bytes read.
  void close() { plan_.info.textLength = options_.binary ? bytesRead_ : textLength_; }

 private:
  TextSource& text_;
  const char* textPath_;
  std::FILE* out_;
  const char* databasePath_;
  EncodePlan& plan_;
  const RunOptions& options_;
  std::uint32_t recordsRead_ = 0;
  std::uint32_t recordsWritten_ = 0;
  std::uint64_t textSize_;
  std::uint32_t bytesRead_ = 0;
  std::uint32_t position_;        // where the next record goes
  std::uint32_t textLength_ = 0;  // bytes of text the records written hold
};

ExitStatus encodeRecords(EncodeRun& run, std::size_t records) {
  std::unique_ptr<Batch[]> batches(new (std::nothrow) Batch[2]);
  if (!batches) return outOfMemory();
  ExitStatus status;
  {
    WorkerPool pool(helpersFor(records, kEncodeHelperThreshold, kEncodeRecordsPerHelper));
    status = runBatches(pool, batches[0], batches[1], run);
  }
  if (status == ExitStatus::success) run.close();
  return status;
}

TextOptions textOptionsOf(const RunOptions& options) {
  TextOptions t;
  t.utf8 = options.utf8 || !options.charset.empty();
  t.charset = t.utf8 ? charsetOf(options) : nullptr;
  t.unwrap = options.unwrap;
  return t;
}

}  // namespace

const Charset* charsetOf(const RunOptions& options) {
  const Charset* set = &palmLatin();
  if (!options.charset.empty() && findCharset(options.charset, set) != CharsetLookup::found) {
    return nullptr;
  }
  return set;
}

ExitStatus encodeFile(const char* textPath, const char* databasePath, const char* storyName,
                      const RunOptions& options) {
  // The text is checked before the database is touched, so a wrong text
  // path never destroys an existing database.
  const TextOptions transform = textOptionsOf(options);
  const bool transformed = transform.utf8 || transform.unwrap;
  // The limit holds for the text as stored; a pipe that is transformed on
  // the way is read whole up to a multiple of it first.
  const std::uint64_t rawLimit = transformed ? kMaxPipedRawText : kMaxTextSize;
  InputFile raw;
  if (!raw.open(textPath, rawLimit)) {
    if (raw.temporaryFault() != TemporaryFault::none) {
      return temporaryFailed("problem opening files", raw.temporaryFault(), raw.error());
    }
    if (raw.error() == ENOMEM) return outOfMemory();
    return openFailed("problem opening files", textPath, raw.error());
  }
  if (sameFile(textPath, databasePath)) {
    sayProblem("%s: the text file and the database are the same file", databasePath);
    return ExitStatus::cannotOpen;
  }
  if (transformed && raw.readWhole() && raw.size() > rawLimit) {
    sayProblem(
        "%s: text too large (more than %llu bytes from a pipe or FIFO; at most %llu are read "
        "to convert)",
        textPath, static_cast<unsigned long long>(rawLimit),
        static_cast<unsigned long long>(rawLimit));
    return ExitStatus::ioFailure;
  }
  TextSource text(raw, textPath, transform);
  ExitStatus status = text.measure(kMaxTextSize);
  if (status != ExitStatus::success) return status;
  if (text.size() > kMaxTextSize) {
    sayProblem("%s: text too large (%s%llu bytes; at most %llu fit in a database)", textPath,
               raw.readWhole() ? "more than " : "",
               static_cast<unsigned long long>(raw.readWhole() ? kMaxTextSize : text.size()),
               static_cast<unsigned long long>(kMaxTextSize));
    return ExitStatus::ioFailure;
  }
  OutputFile database;
  if (!database.open(databasePath, OutputFile::Access::patch)) {
    if (database.temporaryFault() != TemporaryFault::none) {
      return temporaryFailed("problem opening files", database.temporaryFault(), database.error());
    }
    return openFailed("problem opening files", databasePath, database.error());
  }
  // Where the records are written first, for a write that fails.
  const std::string written = database.gathers() ? temporaryFolder() : databasePath;

  const std::vector<std::uint8_t> name = storyNameBytes(storyName, transform);
  EncodePlan plan = planEncode(text.size(), name, options.compress);
  say("saving to %s as <%s>,%s%s compressed", databasePath, storyName,
      options.binary ? " binary mode," : "", options.compress ? "" : " not");
  say("\n");
  if (name.size() > kNameSize - 1) {
    // Only 31 bytes fit: the user sees the name the handheld will show.
    warn("story name cut to 31 bytes: %s\n", shownName(plan.header, transform).c_str());
  }
  std::FILE* out = database.stream();
  if (!writeLayout(out, plan, options.category)) return writeFailed(written.c_str(), errno);

  EncodeRun run(text, textPath, out, written.c_str(), plan, options);
  status = encodeRecords(run, plan.n);
  if (status != ExitStatus::success) return status;
  if (!patchLayout(out, plan, options.category)) return writeFailed(written.c_str(), errno);
  if (!database.commit()) return writeFailed(databasePath, database.error());
  if (text.unmappedCount() != 0) {
    const unsigned long long count = text.unmappedCount();
    sayProblem(
        "%llu character%s no equivalent in the handheld's character set (first on line %llu)",
        count, count == 1 ? " has" : "s have",
        static_cast<unsigned long long>(text.firstUnmappedLine()));
  }
  return ExitStatus::success;
}

}  // namespace quillon
