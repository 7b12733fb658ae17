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

#include "format/identify.h"
#include "format/index.h"
#include "format/layout.h"
#include "io/console.h"
#include "io/failures.h"
#include "io/files.h"
#include "io/hints.h"
#include "io/identify_file.h"
#include "io/runs.h"
#include "io/workers.h"
#include "record/decompress.h"
#include "record/text.h"
#include "record/token_format.h"
#include "text/charset.h"
#include "text/text_transform.h"

namespace quillon {

namespace {

// Below this many records a run stays on the calling thread: decoding is
// quick, and starting helpers costs more than they give up to about 1 MB
// of text. Above it, a helper for every 64 records, up to the few that
// keep the decoding ahead of the writing.
constexpr std::size_t kDecodeHelperThreshold = 256;
constexpr std::size_t kDecodeRecordsPerHelper = 64;
constexpr unsigned kDecodeMostHelpers = 2;

// Bytes of the database in one batch: records up to this size are read
// together and decoded by one thread; a longer record is read and decoded
// a piece of this size at a time, so memory stays bounded whatever the
// records claim.
constexpr std::size_t kDecodeBatchInput = 32 * 1024;
constexpr std::size_t kDecodeBatchRecords = 8;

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
  std::uint16_t count = 0;
  IndexFault fault = readHeader(header, got, database.size(), count);
  if (fault == IndexFault::notTextDatabase) return notAnEText(database, databasePath);
  if (fault == IndexFault::none) {
    // The list follows the header in the stream.
    std::vector<std::uint8_t> list(std::size_t{kEntrySize} * count);
    if (!database.read(list.data(), list.size(), got) || got != list.size()) {
      return readFailed(databasePath, database.error());
    }
    fault = readRecordList(list.data(), count, database.size(), index);
  }
  if (fault != IndexFault::none) return notTheFormat(faultReason(fault));
  std::uint8_t info[kRecordZeroLook] = {};
  if (!database.readAt(index.offsets[0], info, textInfoWanted(index), got)) {
    return readFailed(databasePath, database.error());
  }
  readTextInfo(info, got, index);
  if (index.encrypted) {
    sayProblem("%s: the text is encrypted (DRM) and cannot be read", databasePath);
    return ExitStatus::badDatabase;
  }
  index.name = printableName(header, set);
  return ExitStatus::success;
}

// One batch: whole records read in one go, or a piece of a long one, and
// the text made of them, one record after the other as it is written. The
// scratch blocks hold a record between the transforms.
struct DecodeSlot {
  struct Note {
    std::size_t inputLength = 0;    // bytes of the record in the file
    std::size_t decodedLength = 0;  // bytes the decoder produced
    bool damaged = false;
  };
  std::unique_ptr<std::uint8_t[]> input;
  std::unique_ptr<std::uint8_t[]> decoded;   // compressed records: room for a history too
  std::unique_ptr<std::uint8_t[]> expanded;  // line ends expanded before the set is
  std::unique_ptr<std::uint8_t[]> text;
  Note notes[kDecodeBatchRecords];
  std::size_t count = 0;  // whole records
  std::size_t textLength = 0;
  // Of the decoded bytes of the whole records: whether there are any,
  // whether they begin with LF and end with CR, for the line end that a
  // CR at the end of the bytes before may form with that LF.
  bool anyText = false;
  bool startsWithLf = false;
  bool endsWithCr = false;
  // A piece of a long record instead, decoded when it is stored: the
  // pieces of one record follow each other in order.
  std::size_t pieceLength = 0;
  bool piece = false;
  bool firstPiece = false;
  bool lastPiece = false;
};

// The records, read and written in order; batches of them are decoded on
// several cores meanwhile.
class DecodeRun {
 public:
  DecodeRun(InputFile& database, const char* databasePath, BatchWriter& out, const char* textPath,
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
        set_(set),
        growth_((plan.compressed ? 5 : 1) * (binary ? 1 : 2) * (set ? 3 : 1)),
        progressLead_("\rreconverting " + index.name + ": ") {}

  // Slots for `count` batches of at most `input` bytes of the database.
  bool makeSlots(std::size_t count, std::size_t input) {
    slots_.reset(new (std::nothrow) DecodeSlot[count]);
    if (!slots_) return false;
    input_ = std::max<std::size_t>(input, 1);
    for (std::size_t s = 0; s < count; ++s) {
      DecodeSlot& b = slots_[s];
      b.input.reset(new (std::nothrow) std::uint8_t[input_]);
      b.text.reset(new (std::nothrow) std::uint8_t[growth_ * input_]);
      if (!b.input || !b.text) return false;
      if (plan_.compressed) {
        b.decoded.reset(new (std::nothrow) std::uint8_t[kMaxDistance + decompressBound(input_)]);
        if (!b.decoded) return false;
      }
      if (set_ && !binary_) {
        b.expanded.reset(new (std::nothrow) std::uint8_t[growth_ / 3 * input_]);
        if (!b.expanded) return false;
      }
    }
    return true;
  }

  ExitStatus load(std::size_t slot, bool& ended) {
    out_.sendWritten();
    DecodeSlot& b = slots_[slot];
    b.count = 0;
    b.piece = false;
    if (pieceAt_ == 0 && recordsRead_ == plan_.decoded) {
      ended = true;
      return ExitStatus::success;
    }
    if (pieceAt_ != 0 || recordLength(recordsRead_ + 1) > input_) return loadPiece(b);
    // The records of a batch follow each other in the file.
    const std::uint64_t first = plan_.start(recordsRead_ + 1);
    std::size_t total = 0;
    while (b.count < kDecodeBatchRecords && recordsRead_ < plan_.decoded) {
      const std::size_t length = recordLength(recordsRead_ + 1);
      if (length > input_ - total) break;
      b.notes[b.count++].inputLength = length;
      total += length;
      ++recordsRead_;
    }
    std::size_t got = 0;
    if (!database_.readAt(first, b.input.get(), total, got)) {
      return readFailed(databasePath_, database_.error());
    }
    // A file that shrank since it was sized: the records keep what is there.
    for (std::size_t k = 0, at = 0; k < b.count; ++k) {
      DecodeSlot::Note& note = b.notes[k];
      note.inputLength = std::min(note.inputLength, got - std::min(got, at));
      at += note.inputLength;
    }
    return ExitStatus::success;
  }

  void transform(std::size_t slot) {
    DecodeSlot& b = slots_[slot];
    if (b.piece) return;
    std::size_t in = 0;
    std::size_t out = 0;
    // Records are turned into text in order within the batch, so that a
    // CR LF pair split between two of them stays one line end; the batch
    // before is not known yet, and store() mends its first line end.
    bool crBefore = false;
    b.anyText = false;
    for (std::size_t k = 0; k < b.count; ++k) {
      DecodeSlot::Note& note = b.notes[k];
      const std::uint8_t* record = b.input.get() + in;
      std::size_t length = note.inputLength;
      in += length;
      std::uint8_t* text = b.text.get() + out;
      note.damaged = false;
      if (plan_.compressed) {
        // Straight into the text when nothing else is to be done to it.
        std::uint8_t* to = binary_ && !set_ ? text : b.decoded.get();
        const DecodeResult r = decompressBlock(record, length, to, decompressBound(length));
        note.damaged = r.damaged;
        record = to;
        length = r.length;
      }
      note.decodedLength = length;
      std::size_t made = finishText(b, record, length, text, crBefore);
      if (length == 0) continue;
      const bool startsWithLf = record[0] == '\n';
      if (!b.anyText) {
        b.anyText = true;
        b.startsWithLf = startsWithLf;
      } else if (lf_ && crBefore && startsWithLf) {
        // The CR that ended the record before and this LF are one line
        // end, an LF alone.
        std::memmove(text - 1, text, made);
        --out;
      }
      crBefore = record[length - 1] == '\r';
      out += made;
    }
    b.textLength = out;
    b.endsWithCr = crBefore;
  }

  ExitStatus store(std::size_t slot) {
    DecodeSlot& b = slots_[slot];
    if (b.piece) return storePiece(b);
    for (std::size_t k = 0; k < b.count; ++k) {
      sayRecordDone(b.notes[k].damaged, b.notes[k].decodedLength);
    }
    return writeJoined(b.anyText, b.startsWithLf, b.endsWithCr, b.text.get(), b.textLength);
  }

  // After the last record: a CR held back at the end of a record that no
  // LF followed.
  bool anyDamage() const { return anyDamage_; }

  // After the last batch: a CR held back at the end of the last record
  // that no LF followed, and the rest of the text goes out.
  ExitStatus close() {
    if (crHeld_) {
      crHeld_ = false;
      const std::uint8_t cr = '\r';
      if (!out_.write(&cr, 1)) return writeFailed(textPath_, errno);
    }
    if (!out_.finish()) return writeFailed(textPath_, errno);
    return ExitStatus::success;
  }

 private:
  std::size_t recordLength(std::size_t k) const {
    return static_cast<std::size_t>(plan_.end(k) - plan_.start(k));
  }

  // The next piece of the long record recordsRead_ + 1, cut after its
  // last whole token, so that each piece decodes on from the one before.
  ExitStatus loadPiece(DecodeSlot& b) {
    const std::size_t k = recordsRead_ + 1;
    const std::size_t length = recordLength(k);
    const std::size_t want = std::min(input_, length - pieceAt_);
    std::size_t got = 0;
    if (!database_.readAt(plan_.start(k) + pieceAt_, b.input.get(), want, got)) {
      return readFailed(databasePath_, database_.error());
    }
    b.piece = true;
    b.firstPiece = pieceAt_ == 0;
    b.lastPiece = got < want || pieceAt_ + got == length;
    b.pieceLength = plan_.compressed && !b.lastPiece ? wholeTokensLength(b.input.get(), got) : got;
    // A piece holds at least one token (a slot holds more than the longest).
    if (b.pieceLength == 0) {
      b.pieceLength = got;
      b.lastPiece = true;
    }
    pieceAt_ += b.pieceLength;
    if (b.lastPiece) {
      pieceAt_ = 0;
      ++recordsRead_;
    }
    return ExitStatus::success;
  }

  // Decodes a piece on from the bytes the record's earlier pieces ended
  // with, writes its text, and after the last piece reports the record.
  ExitStatus storePiece(DecodeSlot& b) {
    if (b.firstPiece) {
      pieceDecoded_ = 0;
      pieceDamaged_ = false;
      historyLength_ = 0;
    }
    if (!pieceDamaged_) {
      const std::uint8_t* decoded = b.input.get();
      std::size_t length = b.pieceLength;
      if (plan_.compressed) {
        std::uint8_t* block = b.decoded.get();
        std::memcpy(block, history_, historyLength_);
        const DecodeResult r = decompressContinued(b.input.get(), length, block, historyLength_,
                                                   historyLength_ + decompressBound(length));
        pieceDamaged_ = r.damaged;
        decoded = block + historyLength_;
        length = r.length;
        const std::size_t all = historyLength_ + length;
        historyLength_ = std::min(all, kMaxDistance);
        std::memcpy(history_, block + all - historyLength_, historyLength_);
      }
      pieceDecoded_ += length;
      const std::size_t made = finishText(b, decoded, length, b.text.get(), false);
      const ExitStatus status = length == 0
                                    ? ExitStatus::success
                                    : writeJoined(true, decoded[0] == '\n',
                                                  decoded[length - 1] == '\r', b.text.get(), made);
      if (status != ExitStatus::success) return status;
    }
    if (b.lastPiece) sayRecordDone(pieceDamaged_, pieceDecoded_);
    return ExitStatus::success;
  }

  // The decoded bytes as the text file holds them, written to text: line
  // ends expanded (with --lf, CR LF made LF) unless binary, then in UTF-8
  // under --utf8. crBefore: the decoded bytes before these end with CR.
  std::size_t finishText(DecodeSlot& b, const std::uint8_t* decoded, std::size_t length,
                         std::uint8_t* text, bool crBefore) const {
    if (binary_ && !set_) {
      if (length != 0 && decoded != text) std::memcpy(text, decoded, length);
      return length;
    }
    if (!binary_) {
      std::uint8_t* to = set_ ? b.expanded.get() : text;
      length = lf_ ? crLfToLfBlock(decoded, length, to)
                   : expandLineEndsBlock(decoded, length, to, crBefore);
      decoded = to;
    }
    if (set_) length = charsetToUtf8Block(*set_, decoded, length, text);
    return length;
  }

  void sayRecordDone(bool damaged, std::size_t decodedLength) {
    const int i = static_cast<int>(recordsWritten_++);
    // The record a file ends inside is cut, not damaged: the run says so
    // once at its end.
    const bool cut = recordsWritten_ == plan_.cutInside;
    if (damaged && !cut) {
      anyDamage_ = true;
      warn("\nWARNING: record %d is damaged; kept the %zu bytes decoded before the damage", i,
           decodedLength);
    }
    // Records count from 0 here, so the last line of five reads "record 4 of 5".
    sayRecordOf(progressLead_.c_str(), i, static_cast<int>(plan_.n));
  }

  // Writes text made from decoded bytes apart from those before them
  // (any: there were decoded bytes; startsWithLf, endsWithCr: of those).
  // After a CR, an LF that begins them gained a CR it must not have; with
  // --lf it makes that CR go instead, and a CR that ends them waits for
  // what follows.
  ExitStatus writeJoined(bool any, bool startsWithLf, bool endsWithCr, const std::uint8_t* text,
                         std::size_t n) {
    if (binary_ || !any) return write(text, n);
    std::size_t skip = 0;
    if (lf_) {
      const std::uint8_t cr = '\r';
      if (crHeld_ && !startsWithLf && !out_.write(&cr, 1)) return writeFailed(textPath_, errno);
      crHeld_ = endsWithCr;
      n -= endsWithCr ? 1 : 0;
    } else if (crBefore_ && startsWithLf) {
      skip = 1;
    }
    crBefore_ = endsWithCr;
    return write(text + skip, n - skip);
  }

  ExitStatus write(const std::uint8_t* bytes, std::size_t n) {
    if (!out_.write(bytes, n)) return writeFailed(textPath_, errno);
    return ExitStatus::success;
  }

  InputFile& database_;
  const char* databasePath_;
  BatchWriter& out_;
  const char* textPath_;
  const DatabaseIndex& index_;
  const RecordPlan& plan_;
  bool binary_;
  bool lf_;              // line ends as LF
  bool crHeld_ = false;  // with --lf, the CR those bytes end with is not written yet
  const Charset* set_;   // under --utf8, the set the records are in
  std::size_t growth_;   // the most text a byte of a record can give
  std::string progressLead_;
  std::unique_ptr<DecodeSlot[]> slots_;
  std::size_t input_ = kDecodeBatchInput;  // bytes of the database a slot holds
  std::size_t recordsRead_ = 0;
  std::size_t pieceAt_ = 0;  // where the next piece of a long record starts in it
  std::size_t recordsWritten_ = 0;
  bool crBefore_ = false;  // the decoded bytes written so far end with CR
  // The long record being stored: what its pieces decoded, whether one
  // was damaged, and the last bytes decoded, which the next piece's
  // references reach.
  std::size_t pieceDecoded_ = 0;
  bool pieceDamaged_ = false;
  std::uint8_t history_[kMaxDistance] = {};
  std::size_t historyLength_ = 0;
  bool anyDamage_ = false;
};

ExitStatus decodeRecords(DecodeRun& run, const RecordPlan& plan) {
  unsigned helpers =
      helpersFor(plan.decoded, kDecodeHelperThreshold, kDecodeRecordsPerHelper, kDecodeMostHelpers);
  // Each thread holds a batch; one more waits to be written, one more is
  // read meanwhile. A small database needs no slot larger than itself.
  std::size_t slots = helpers == 0 ? 1 : helpers + 3;
  const std::uint64_t records = plan.decoded == 0 ? 0 : plan.end(plan.decoded) - plan.start(1);
  const auto input = static_cast<std::size_t>(std::min<std::uint64_t>(kDecodeBatchInput, records));
  if (!run.makeSlots(slots, input)) return outOfMemory();
  WorkerPool pool(helpers);
  const ExitStatus status = runPipeline(pool, run, slots);
  return status == ExitStatus::success ? run.close() : status;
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
  if (index.mobiHeader) {
    hint("%s holds Mobipocket markup (HTML): the text comes with its tags",
         hintName(databasePath, true));
  }
  BatchWriter writer(text.stream(), 0, text.syncsAtCommit());
  DecodeRun run(database, databasePath, writer, written.c_str(), index, plan, options.binary,
                options.lf, set);
  status = decodeRecords(run, plan);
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
