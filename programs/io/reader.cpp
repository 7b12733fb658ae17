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

#include "bookmarks/bookmark.h"
#include "bookmarks/bookmark_list.h"
#include "engine/decoder.h"
#include "engine/messages.h"
#include "format/identify.h"
#include "format/index.h"
#include "format/layout.h"
#include "io/book_sink.h"
#include "io/console.h"
#include "io/failures.h"
#include "io/files.h"
#include "io/hints.h"
#include "io/identify_file.h"
#include "io/palm_run.h"
#include "io/runs.h"
#include "io/workers.h"
#include "text/charset.h"
#include "text/text_transform.h"

namespace quillon {

namespace {

// A pipe is read on when its header names an e-text, or a Palm database
// of another kind, which the refusal then names from the whole file;
// anything else is refused as soon as its header is in.
bool worthReading(const std::uint8_t* header) {
  if (isTextDatabaseHeader(header)) return true;
  const DatabaseKind kind = identifyDatabase({header, kHeaderSize}, kMaxDatabaseSize).kind;
  return isPalmDatabase(kind);
}

// Bytes of the database read at a time and handed to the engine.
constexpr std::size_t kReadPiece = 64 * 1024;

// The database read in order, piece by piece, into the engine's loader:
// the index, then the jobs of text records. The pipeline's load stage.
class DecodeRun {
 public:
  DecodeRun(InputFile& database, const char* databasePath, const DecodeSettings& settings,
            ConsoleSink& sink)
      : database_(database),
        databasePath_(databasePath),
        settings_(settings),
        loader_(settings),
        joiner_(settings, loader_),
        sink_(sink),
        piece_(new (std::nothrow) std::uint8_t[kReadPiece]) {
    loader_.expectSize(database.size());
  }

  // The header, the record list and record 0, before the text file is
  // made: success, or the refusal's status.
  ExitStatus readIndex() {
    if (!piece_) return outOfMemory();
    DecodeJob none;
    for (;;) {
      ExitStatus status = ExitStatus::success;
      if (!refill(status)) return status;
      switch (loader_.load(at_, left_, ended_, none, sink_)) {
        case DecodeLoader::State::indexRead:
          return ExitStatus::success;
        case DecodeLoader::State::refused:
          return ExitStatus::badDatabase;
        default:
          break;
      }
    }
  }

  const DecodeLoader& loader() const { return loader_; }
  DecodeJoiner& joiner() { return joiner_; }

  // Jobs for `count` batches.
  bool makeSlots(std::size_t count) {
    slots_.reset(new (std::nothrow) DecodeJob[count]);
    if (!slots_ || !joiner_.allocate()) return false;
    const std::uint64_t records = loader_.recordBytes();
    const auto input = static_cast<std::size_t>(std::min<std::uint64_t>(kDecodeJobInput, records));
    for (std::size_t s = 0; s < count; ++s) {
      if (!allocateDecodeJob(slots_[s], settings_, loader_.plan().compressed, input)) return false;
    }
    return true;
  }

  ExitStatus load(std::size_t slot, bool& ended) {
    writer_->sendWritten();
    for (;;) {
      ExitStatus status = ExitStatus::success;
      if (!refill(status)) return status;
      switch (loader_.load(at_, left_, ended_, slots_[slot], sink_)) {
        case DecodeLoader::State::jobReady:
          return ExitStatus::success;
        case DecodeLoader::State::ended:
        case DecodeLoader::State::refused:
          ended = true;
          return ExitStatus::success;
        default:
          break;
      }
    }
  }

  void transform(std::size_t slot) {
    decodeJob(settings_, loader_.plan().compressed, slots_[slot]);
  }

  ExitStatus store(std::size_t slot) { return statusOf(joiner_.join(slots_[slot], sink_)); }

  void setWriter(BatchWriter* writer, const char* textPath) {
    writer_ = writer;
    textPath_ = textPath;
  }

  ExitStatus statusOf(BookStatus s) const {
    if (s == BookStatus::ok) return ExitStatus::success;
    if (s == BookStatus::stopped) return writeFailed(textPath_, sink_.writeError());
    return ExitStatus::ioFailure;
  }

 private:
  // More of the database when the piece in hand is used up; the bytes
  // the records pass over are not read at all.
  bool refill(ExitStatus& status) {
    if (left_ != 0 || ended_) return true;
    const std::uint64_t needed = loader_.neededAt();
    if (needed > position_) {
      position_ = needed;
      loader_.skipTo(needed);
    }
    const std::uint64_t size = database_.size();
    const auto want = static_cast<std::size_t>(
        std::min<std::uint64_t>(kReadPiece, size - std::min(size, position_)));
    std::size_t got = 0;
    if (want != 0 && !database_.readAt(position_, piece_.get(), want, got)) {
      status = readFailed(databasePath_, database_.error());
      return false;
    }
    position_ += got;
    at_ = piece_.get();
    left_ = got;
    // A file that shrank since it was sized ends where it ends.
    ended_ = got < want || position_ >= size;
    return true;
  }

  InputFile& database_;
  const char* databasePath_;
  const DecodeSettings& settings_;
  DecodeLoader loader_;
  DecodeJoiner joiner_;
  ConsoleSink& sink_;
  BatchWriter* writer_ = nullptr;
  const char* textPath_ = nullptr;
  std::unique_ptr<std::uint8_t[]> piece_;
  const std::uint8_t* at_ = nullptr;
  std::size_t left_ = 0;
  std::uint64_t position_ = 0;
  bool ended_ = false;
  std::unique_ptr<DecodeJob[]> slots_;
};

// Below this many records a run stays on the calling thread: decoding is
// quick, and starting helpers costs more than they give up to about 1 MB
// of text. Above it, a helper for every 64 records, up to the few that
// keep the decoding ahead of the writing.
constexpr std::size_t kDecodeHelperThreshold = 256;
constexpr std::size_t kDecodeRecordsPerHelper = 64;
constexpr unsigned kDecodeMostHelpers = 2;

ExitStatus decodeRecords(DecodeRun& run) {
  const RecordPlan& plan = run.loader().plan();
  unsigned helpers =
      helpersFor(plan.decoded, kDecodeHelperThreshold, kDecodeRecordsPerHelper, kDecodeMostHelpers);
  // Each thread holds a batch; one more waits to be written, one more is
  // read meanwhile.
  const std::size_t slots = helpers == 0 ? 1 : helpers + 3;
  if (!run.makeSlots(slots)) return outOfMemory();
  WorkerPool pool(helpers);
  return runPipeline(pool, run, slots);
}

// The console's sink, which also maps the bookmarks' stored offsets to the
// text as written while the text goes by.
class MappingSink : public ConsoleSink {
 public:
  MappingSink(const char* path, WrittenOffsets* offsets)
      : ConsoleSink(path, nullptr), offsets_(offsets) {}
  void map(WrittenOffsets* offsets) { offsets_ = offsets; }
  void storedText(const std::uint8_t* bytes, std::size_t n) override {
    if (offsets_) offsets_->feed(bytes, n);
  }

 private:
  WrittenOffsets* offsets_;
};

// -d --bookmark-list=FILE: the bookmarks inside the text, OFFSET<TAB>NAME.
ExitStatus writeBookmarkList(const std::string& path, const std::vector<Bookmark>& marks,
                             const std::vector<std::uint64_t>& written, std::uint64_t textLength,
                             const Charset* set, std::size_t& listed) {
  std::string lines;
  listed = 0;
  for (std::size_t k = 0; k < marks.size(); ++k) {
    if (marks[k].offset >= textLength) continue;  // past the text: not a bookmark
    appendListLine(lines, written[k], marks[k], set);
    ++listed;
  }
  OutputFile list;
  if (!list.open(path.c_str(), OutputFile::Access::append)) {
    return openFailed("problem opening files", path.c_str(), list.error());
  }
  if (!lines.empty() && std::fwrite(lines.data(), 1, lines.size(), list.stream()) != lines.size()) {
    return writeFailed(path.c_str(), errno);
  }
  if (!list.commit()) return writeFailed(path.c_str(), list.error());
  return ExitStatus::success;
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
    sayProblem("%s: %s", databasePath, message::databaseTooLarge(kMaxDatabaseSize).c_str());
    return ExitStatus::ioFailure;
  }
  DecodeSettings settings;
  settings.binary = options.binary;
  settings.lf = options.lf;
  settings.set = set;
  const bool listing = !options.bookmarkList.empty();
  settings.keepStored = listing;
  std::unique_ptr<WrittenOffsets> offsets;
  // zTXT, eReader and Mobipocket books are read whole by the library.
  if (routedAsPalmBook(database))
    return decodePalmBookFile(database, databasePath, textPath, settings, options.bookmarkList);
  MappingSink sink(databasePath, nullptr);
  DecodeRun run(database, databasePath, settings, sink);
  ExitStatus status = run.readIndex();
  if (status != ExitStatus::success) {
    if (status == ExitStatus::badDatabase) hintIfTextGivenToDecode(database);
    return status;
  }
  const DatabaseIndex& index = run.loader().index();
  std::vector<Bookmark> marks;
  if (listing) {
    // Read before the text is decoded, so that the run finds where each
    // lands in the text as written; their offsets are checked against the
    // text once it is decoded.
    if (!readBookmarkRecords(database, index, run.loader().plan(), ~std::uint64_t{0}, marks)) {
      return readFailed(databasePath, database.error());
    }
    std::vector<std::uint32_t> stored;
    for (const Bookmark& mark : marks) stored.push_back(mark.offset);
    offsets = std::make_unique<WrittenOffsets>(options.binary, options.lf, set, std::move(stored));
    sink.map(offsets.get());
  }

  OutputFile text;
  if (const ExitStatus opened = openTextOutput(text, textPath); opened != ExitStatus::success) {
    return opened;
  }
  // Where the text is written first, for a write that fails.
  const std::string written = text.gathers() ? temporaryFolder() : textPath;
  BatchWriter writer(text.stream(), 0, text.syncsAtCommit());
  sink.setOutput(&writer);
  sink.setProgressLead("\rreconverting " + index.name + ": ");
  run.setWriter(&writer, written.c_str());
  status = decodeRecords(run);
  if (status == ExitStatus::success) status = run.statusOf(run.joiner().flush(sink));
  if (status != ExitStatus::success) return status;
  if (!writer.finish()) return writeFailed(written.c_str(), errno);
  if (!text.commit()) return writeFailed(textPath, text.error());
  if (listing) {
    std::size_t listed = 0;
    status = writeBookmarkList(options.bookmarkList, marks, offsets->finish(),
                               run.joiner().decodedBytes(), set, listed);
    if (status != ExitStatus::success) return status;
    run.joiner().takenAsBookmarks(listed);
    warn("%zu bookmark%s written to %s\n", listed, listed == 1 ? "" : "s",
         options.bookmarkList.c_str());
  }
  const BookStatus verdict = run.joiner().verdict(sink);
  return verdict == BookStatus::ok ? ExitStatus::success : ExitStatus::badDatabase;
}

}  // namespace quillon
