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

#include "format/identify.h"
#include "format/layout.h"
#include "format/plan.h"
#include "io/console.h"
#include "io/failures.h"
#include "io/files.h"
#include "io/hints.h"
#include "io/runs.h"
#include "io/text_source.h"
#include "io/workers.h"
#include "record/compress.h"
#include "record/text.h"
#include "record/token_format.h"
#include "text/charset.h"
#include "text/charset_choice.h"
#include "text/text_transform.h"

namespace quillon {

namespace {

// Below this many records a run stays on the calling thread: starting
// helpers costs more than they give (measured: 32 records run faster on
// one core, 64 on two). Above it, a helper for every 16 records, up to
// the number that keeps the compression ahead of reading and writing.
constexpr std::size_t kEncodeHelperThreshold = 48;

// How much a pipe or FIFO may bring of a text that --utf8, --charset or
// --unwrap transforms: four times what a database holds, as a character
// of four bytes in UTF-8 becomes one byte of the handheld's set. The
// input waits in a temporary file, not in memory.
constexpr std::uint64_t kMaxPipedRawText = 4 * (kMaxTextSize + 1);
constexpr std::size_t kEncodeRecordsPerHelper = 16;
constexpr unsigned kEncodeMostHelpers = 7;

// Records in one batch: a helper takes a batch whole, so the batch is
// large enough that a wake-up is rare beside its compression, and small
// enough that the batches in flight keep memory flat.
constexpr std::size_t kEncodeBatch = 8;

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

// One batch: up to kEncodeBatch pieces of the text, read in one go and
// kept kTextRecordSize bytes apart, and the records made of them, one
// after the other as they are written: over the text they were made from,
// as long as each ends before the next piece begins (text compresses, so
// nearly always), and from the first that does not on in a spill block.
struct EncodeSlot {
  struct Note {
    std::size_t readLength = 0;    // bytes read for the record
    bool lfFollows = false;        // the next piece of the text begins with LF
    std::size_t textLength = 0;    // bytes of text the record holds
    std::size_t storedLength = 0;  // bytes of the record as written
  };
  std::unique_ptr<std::uint8_t[]> text;
  std::unique_ptr<std::uint8_t[]> spill;
  Note notes[kEncodeBatch];
  std::size_t count = 0;
  std::size_t overText = 0;  // bytes of records over the text
  std::size_t spilled = 0;   // bytes of records in the spill block
};

// The records, read in 4096-byte pieces and written in order; batches of
// them are cleaned and compressed on several cores meanwhile.
class EncodeRun {
 public:
  EncodeRun(TextSource& text, const char* textPath, BatchWriter& out, const char* databasePath,
            EncodePlan& plan, const RunOptions& options)
      : text_(text),
        textPath_(textPath),
        out_(out),
        databasePath_(databasePath),
        plan_(plan),
        options_(options),
        textSize_(text.size()),
        position_(plan.offsets[0] + kTextInfoSize) {}

  // Slots for `count` batches of up to `records` records each.
  bool makeSlots(std::size_t count, std::size_t records) {
    slots_.reset(new (std::nothrow) EncodeSlot[count]);
    if (!slots_) return false;
    batch_ = records;
    for (std::size_t s = 0; s < count; ++s) {
      slots_[s].text.reset(new (std::nothrow) std::uint8_t[records * kTextRecordSize]);
      slots_[s].spill.reset(new (std::nothrow)
                                std::uint8_t[records * compressBound(kTextRecordSize)]);
      if (!slots_[s].text || !slots_[s].spill) return false;
    }
    return true;
  }

  ExitStatus load(std::size_t slot, bool& ended) {
    out_.sendWritten();
    EncodeSlot& b = slots_[slot];
    b.count = 0;
    const std::size_t records = std::min<std::size_t>(batch_, plan_.n - recordsRead_);
    if (records == 0) {
      ended = true;
      return ExitStatus::success;
    }
    // The pieces as the size cut them: a text that grew meanwhile gives no
    // more than its size.
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>(records * kTextRecordSize, textSize_ - bytesRead_));
    std::size_t got = 0;
    if (!text_.read(b.text.get(), want, got)) return readFailed(textPath_, text_.error());
    bytesRead_ += static_cast<std::uint32_t>(got);
    // A text that shrank while it was read, or a file that holds less than
    // its size says, would leave records out that record 0 and the record
    // list count: the run fails rather than write that.
    if (got < want) {
      sayProblem("%s: the text ended before its size was read (%llu of %llu bytes)", textPath_,
                 static_cast<unsigned long long>(bytesRead_),
                 static_cast<unsigned long long>(textSize_));
      return ExitStatus::ioFailure;
    }
    for (std::size_t at = 0; at < got; at += kTextRecordSize) {
      EncodeSlot::Note& note = b.notes[b.count++];
      note.readLength = std::min<std::size_t>(kTextRecordSize, got - at);
      // A CR LF pair split by the cut is one line end: the clean-up of
      // this piece needs the next piece's first byte.
      const std::size_t next = at + kTextRecordSize;
      note.lfFollows = !options_.binary && (next < got ? b.text[next] : text_.peek()) == '\n';
    }
    recordsRead_ += static_cast<std::uint32_t>(b.count);
    return ExitStatus::success;
  }

  void transform(std::size_t slot) {
    EncodeSlot& b = slots_[slot];
    std::uint8_t cleaned[kTextRecordSize];
    std::uint8_t compressed[compressBound(kTextRecordSize)];
    b.overText = 0;
    b.spilled = 0;
    for (std::size_t k = 0; k < b.count; ++k) {
      EncodeSlot::Note& note = b.notes[k];
      const std::uint8_t* record = b.text.get() + k * kTextRecordSize;
      std::size_t length = note.readLength;
      if (!options_.binary) {
        length = cleanTextBlock(record, length, cleaned, note.lfFollows);
        record = cleaned;
      }
      note.textLength = length;
      if (options_.compress) {
        length = compressBlock(record, length, compressed);
        record = compressed;
      }
      note.storedLength = length;
      // The pieces before this one are done with; a record left as it was
      // read may be the very bytes it goes over.
      if (b.spilled == 0 && b.overText + length <= (k + 1) * kTextRecordSize) {
        if (length != 0) std::memmove(b.text.get() + b.overText, record, length);
        b.overText += length;
      } else {
        std::memcpy(b.spill.get() + b.spilled, record, length);
        b.spilled += length;
      }
    }
  }

  ExitStatus store(std::size_t slot) {
    const EncodeSlot& b = slots_[slot];
    for (std::size_t k = 0; k < b.count; ++k) {
      const EncodeSlot::Note& note = b.notes[k];
      const std::uint32_t i = recordsWritten_++;
      plan_.offsets[i + 1] = position_;
      const std::size_t r = note.readLength;
      const std::size_t w = note.storedLength;
      position_ += static_cast<std::uint32_t>(w);
      textLength_ += static_cast<std::uint32_t>(note.textLength);
      sayRecordOf("\rconverting ", static_cast<int>(i + 1), static_cast<int>(plan_.n));
      // "%f5.1" is a plain %f followed by the characters 5.1: the line has
      // always read so, and scripts that parse it expect it.
      if (options_.report && w != 0 && options_.compress) {
        say("\noriginal %d bytes, compressed to %d bytes, ratio: %f5.1\n", static_cast<int>(r),
            static_cast<int>(w), static_cast<double>(w) * 100.0 / static_cast<double>(r));
      }
    }
    if (!out_.write(b.text.get(), b.overText) || !out_.write(b.spill.get(), b.spilled)) {
      return writeFailed(databasePath_, errno);
    }
    return ExitStatus::success;
  }

  // After the last batch: the rest of the records goes out; record 0
  // states the bytes the records hold once cleaned, or with -b the bytes
  // read.
  ExitStatus close() {
    if (!out_.finish()) return writeFailed(databasePath_, errno);
    plan_.info.textLength = options_.binary ? bytesRead_ : textLength_;
    return ExitStatus::success;
  }

 private:
  TextSource& text_;
  const char* textPath_;
  BatchWriter& out_;
  const char* databasePath_;
  EncodePlan& plan_;
  const RunOptions& options_;
  std::unique_ptr<EncodeSlot[]> slots_;
  std::size_t batch_ = kEncodeBatch;  // records a slot holds
  std::uint32_t recordsRead_ = 0;
  std::uint32_t recordsWritten_ = 0;
  std::uint64_t textSize_;
  std::uint32_t bytesRead_ = 0;
  std::uint32_t position_;        // where the next record goes
  std::uint32_t textLength_ = 0;  // bytes of text the records written hold
};

ExitStatus encodeRecords(EncodeRun& run, std::size_t records) {
  unsigned helpers =
      helpersFor(records, kEncodeHelperThreshold, kEncodeRecordsPerHelper, kEncodeMostHelpers);
  // Each thread holds a batch; one more waits to be written, one more is
  // read meanwhile. Alone, the calling thread needs one.
  const std::size_t perBatch = kEncodeBatch;
  const std::size_t batches = (records + perBatch - 1) / perBatch;
  std::size_t slots =
      std::max<std::size_t>(1, std::min<std::size_t>(batches, helpers == 0 ? 1 : helpers + 3));
  if (!run.makeSlots(slots, std::min<std::size_t>(std::max<std::size_t>(records, 1), perBatch))) {
    return outOfMemory();
  }
  WorkerPool pool(helpers);
  const ExitStatus status = runPipeline(pool, run, slots);
  return status == ExitStatus::success ? run.close() : status;
}

TextOptions textOptionsOf(const RunOptions& options) {
  TextOptions t;
  t.utf8 = options.utf8 || !options.charset.empty();
  t.charset = t.utf8 ? charsetOf(options) : nullptr;
  t.unwrap = options.unwrap;
  t.estimateWidth = options.unwrap && options.unwrapWidth < 0;
  t.unwrapWidth = options.unwrapWidth > 0 ? static_cast<std::uint32_t>(options.unwrapWidth) : 0;
  return t;
}

// Advice on a text that is not what it seems: a UTF-8 text without
// --utf8, or a file of another kind altogether. The run goes on as asked.
void hintAboutText(InputFile& raw, const char* textPath) {
  std::vector<std::uint8_t> start(kTextLookBytes);
  std::size_t got = 0;
  const bool read = raw.readAt(0, start.data(), start.size(), got);
  if (!raw.rewind() || !read) return;  // a failing read is reported by the run itself
  start.resize(got);
  const TextLookResult look = lookAtText(start, raw.size());
  const char* name = hintName(textPath, true);
  const char* notText = nullptr;
  switch (look.look) {
    case TextLook::plain:
      return;
    case TextLook::utf8Bom:
    case TextLook::utf8: {
      const std::string option = hintsShown() ? utf8Switch(raw) : "";
      if (option.empty()) return;
      hint("%s looks like UTF-8 (%s); %s stores its letters in the handheld's character set", name,
           look.look == TextLook::utf8Bom ? "it starts with a byte order mark"
                                          : "it holds UTF-8 letters",
           option.c_str());
      return;
    }
    case TextLook::epub:
      notText = "an EPUB book (a ZIP file)";
      break;
    case TextLook::zip:
      notText = "a ZIP file";
      break;
    case TextLook::pdf:
      notText = "a PDF document";
      break;
    case TextLook::rtf:
      notText = "an RTF document";
      break;
    case TextLook::html:
      notText = "an HTML page";
      break;
    case TextLook::palmDatabase:
      if (look.database.kind == DatabaseKind::eText) {
        hint("%s is a Palm e-text database, not plain text; quillon -d turns it into text", name);
      } else {
        hint("%s is a Palm database (%s, type %.4s, creator %.4s), not plain text", name,
             kindName(look.database.kind), look.database.type.data(), look.database.creator.data());
      }
      return;
  }
  hint("%s is %s, not plain text; it is stored as it is", name, notText);
  hint("save it as plain text first");
}

// Under --utf8, after the count of characters the set lacked: the set the
// text was written in, and one that would hold them.
void hintAboutCharset(const TextSource& text, const TextOptions& transform) {
  const Charset& inUse = transform.charset ? *transform.charset : palmLatin();
  hint("the text was written in %s%s", inUse.name,
       &inUse == &palmLatin() ? ", the default set" : "");
  hintSetThatLosesFewer(text.codePointTally(), inUse);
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
  if (!options.binary && !transform.utf8) hintAboutText(raw, textPath);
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
  const std::string stored = shownName(plan.header, transform);
  // The user sees the name the handheld will show: only 31 bytes fit, and
  // letters the set lacks take their nearest forms.
  if (name.size() > kNameSize - 1) {
    warn("story name cut to 31 bytes: <%s>\n", stored.c_str());
  } else if (transform.utf8 && stored != storyName) {
    warn("story name stored as <%s>\n", stored.c_str());
  }
  std::FILE* out = database.stream();
  if (!writeLayout(out, plan, options.category)) return writeFailed(written.c_str(), errno);

  BatchWriter writer(out, plan.offsets[0] + kTextInfoSize, database.syncsAtCommit());
  EncodeRun run(text, textPath, writer, written.c_str(), plan, options);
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
    hintAboutCharset(text, transform);
  }
  return ExitStatus::success;
}

}  // namespace quillon
