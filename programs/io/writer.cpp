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

#include "bookmarks/bookmark_maker.h"
#include "engine/encoder.h"
#include "format/identify.h"
#include "format/layout.h"
#include "format/plan.h"
#include "io/book_sink.h"
#include "io/bookmark_pass.h"
#include "io/console.h"
#include "io/failures.h"
#include "io/files.h"
#include "io/hints.h"
#include "io/markup_input.h"
#include "io/runs.h"
#include "io/text_source.h"
#include "io/workers.h"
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
constexpr std::uint64_t kMaxPipedRawText = kMaxRawText;
constexpr std::size_t kEncodeRecordsPerHelper = 16;
constexpr unsigned kEncodeMostHelpers = 7;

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

// The records, read in 4096-byte pieces and written in order; jobs of
// them are cleaned and compressed by the engine on several cores
// meanwhile.
class EncodeRun {
 public:
  EncodeRun(TextSource& text, const char* textPath, BatchWriter& out, const char* databasePath,
            const EncodeSettings& settings, const RunOptions& options, std::size_t records)
      : text_(text),
        textPath_(textPath),
        out_(out),
        databasePath_(databasePath),
        settings_(settings),
        options_(options),
        records_(records),
        ledger_(settings),
        textSize_(text.size()) {}

  // Jobs for `count` batches of up to `records` records each.
  bool makeSlots(std::size_t count, std::size_t records) {
    slots_.reset(new (std::nothrow) EncodeJob[count]);
    if (!slots_) return false;
    for (std::size_t s = 0; s < count; ++s) {
      if (!allocateEncodeJob(slots_[s], records)) return false;
    }
    return true;
  }

  ExitStatus load(std::size_t slot, bool& ended) {
    out_.sendWritten();
    EncodeJob& job = slots_[slot];
    job.count = 0;
    const std::size_t records = std::min(job.capacity, records_ - recordsRead_);
    if (records == 0) {
      ended = true;
      return ExitStatus::success;
    }
    // The pieces as the size cut them: a text that grew meanwhile gives no
    // more than its size.
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>(records * kTextRecordSize, textSize_ - bytesRead_));
    std::size_t got = 0;
    if (!text_.read(job.text.get(), want, got)) return readFailed(textPath_, text_.error());
    bytesRead_ += got;
    // A text that shrank while it was read, or a file that holds less than
    // its size says, would leave records out that record 0 and the record
    // list count: the run fails rather than write that.
    if (got < want) {
      sayProblem("%s: the text ended before its size was read (%llu of %llu bytes)", textPath_,
                 static_cast<unsigned long long>(bytesRead_),
                 static_cast<unsigned long long>(textSize_));
      return ExitStatus::ioFailure;
    }
    cutRecords(settings_, job, got, settings_.binary ? -1 : text_.peek());
    recordsRead_ += job.count;
    return ExitStatus::success;
  }

  void transform(std::size_t slot) { encodeJob(settings_, slots_[slot]); }

  ExitStatus store(std::size_t slot) {
    const EncodeJob& job = slots_[slot];
    for (std::size_t k = 0; k < job.count; ++k) {
      const EncodeJob::Note& note = job.notes[k];
      const std::size_t r = note.readLength;
      const std::size_t w = note.storedLength;
      sayRecordOf("\rconverting ", static_cast<int>(ledger_.records() + k + 1),
                  static_cast<int>(records_));
      // "%f5.1" is a plain %f followed by the characters 5.1: the line has
      // always read so, and scripts that parse it expect it.
      if (options_.report && w != 0 && options_.compress) {
        say("\noriginal %d bytes, compressed to %d bytes, ratio: %f5.1\n", static_cast<int>(r),
            static_cast<int>(w), static_cast<double>(w) * 100.0 / static_cast<double>(r));
      }
    }
    ledger_.add(job);
    if (!out_.write(job.text.get(), job.overText) || !out_.write(job.spill.get(), job.spilled)) {
      return writeFailed(databasePath_, errno);
    }
    return ExitStatus::success;
  }

  // After the last batch: the rest of the records goes out.
  // After the last batch: the bookmark records, then the rest goes out.
  ExitStatus close() {
    if (!bookmarkRecords_.empty() &&
        !out_.write(bookmarkRecords_.data(), bookmarkRecords_.size())) {
      return writeFailed(databasePath_, errno);
    }
    if (!out_.finish()) return writeFailed(databasePath_, errno);
    return ExitStatus::success;
  }

  // The bookmark records that follow the text records.
  void setBookmarks(const std::vector<Bookmark>& marks) {
    for (const Bookmark& mark : marks) {
      const auto record = serializeBookmark(mark);
      bookmarkRecords_.insert(bookmarkRecords_.end(), record.begin(), record.end());
    }
  }

  const EncodeLedger& ledger() const { return ledger_; }

 private:
  std::vector<std::uint8_t> bookmarkRecords_;
  TextSource& text_;
  const char* textPath_;
  BatchWriter& out_;
  const char* databasePath_;
  const EncodeSettings& settings_;
  const RunOptions& options_;
  std::size_t records_;
  EncodeLedger ledger_;
  std::unique_ptr<EncodeJob[]> slots_;
  std::size_t recordsRead_ = 0;
  std::uint64_t textSize_;
  std::uint64_t bytesRead_ = 0;
};

ExitStatus encodeRecords(EncodeRun& run, std::size_t records) {
  unsigned helpers =
      helpersFor(records, kEncodeHelperThreshold, kEncodeRecordsPerHelper, kEncodeMostHelpers);
  // Each thread holds a batch; one more waits to be written, one more is
  // read meanwhile. Alone, the calling thread needs one.
  const std::size_t perBatch = kEncodeJobRecords;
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
  t.estimateWidth = options.unwrap && !options.unwrapAll && options.unwrapWidth == 0;
  t.unwrapWidth = options.unwrapAll ? 0 : options.unwrapWidth;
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
    case TextLook::html:
      return;  // read as books, never stored as they are
    case TextLook::zip:
      notText = "a ZIP file";
      break;
    case TextLook::pdf:
      notText = "a PDF document";
      break;
    case TextLook::rtf:
      notText = "an RTF document";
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

// The bookmarks of --bookmark-list: the whole file, read before the
// database is touched. A line that is not OFFSET<TAB>NAME is a usage fault.
ExitStatus readBookmarkList(const std::string& path, std::vector<ListedBookmark>& listed) {
  InputFile file;
  if (!file.open(path.c_str(), kMaxDatabaseSize)) {
    return openFailed("problem opening files", path.c_str(), file.error());
  }
  std::string bytes;
  std::vector<std::uint8_t> piece(1 << 16);
  for (;;) {
    std::size_t got = 0;
    if (!file.read(piece.data(), piece.size(), got)) return readFailed(path.c_str(), file.error());
    if (got == 0) break;
    bytes.append(reinterpret_cast<const char*>(piece.data()), got);
  }
  std::size_t bad = 0;
  if (!parseBookmarkList(bytes, listed, bad)) {
    sayProblem("%s: line %zu is not OFFSET<TAB>NAME", path.c_str(), bad);
    return ExitStatus::usage;
  }
  return ExitStatus::success;
}

// The bookmarks the options ask for, from a pass over the text before its
// records are written (the record list that counts them comes first).
// Without a bookmark option, a book's table of contents, as a list of
// places in its text.
ExitStatus bookmarksOf(InputFile& raw, const char* textPath, const TextSource& text,
                       const RunOptions& options, const MarkupInput& markup,
                       std::vector<Bookmark>& marks) {
  BookmarkRules rules;
  rules.chapters = options.bookmarks;
  rules.lines = options.bookmarkLines;
  rules.expression = options.bookmarkExpression;
  rules.list = !options.bookmarkList.empty();
  if (!rules.any() && markup.kind != MarkupKind::none && !markup.book.contents.empty()) {
    rules.list = true;
    rules.listed = contentsAsList(markup.book);
  } else if (rules.list) {
    const ExitStatus status = readBookmarkList(options.bookmarkList, rules.listed);
    if (status != ExitStatus::success) return status;
  }
  LinePatternFault fault;
  std::unique_ptr<BookmarkMaker> maker = BookmarkMaker::create(rules, fault);
  if (!maker) {
    sayProblem("--bookmark-lines: %s at offset %zu", fault.message.c_str(), fault.offset);
    return ExitStatus::usage;
  }
  TextOptions transform = text.options();
  transform.estimateWidth = false;
  const std::size_t records =
      static_cast<std::size_t>((text.size() + kTextRecordSize - 1) / kTextRecordSize);
  std::string messages;
  const ExitStatus status =
      findBookmarks(raw, textPath, transform, options.binary, *maker, records, marks, messages);
  if (status != ExitStatus::success) return status;
  for (std::size_t at = 0; at < messages.size();) {
    const std::size_t end = messages.find('\n', at);
    warn("%s\n", messages.substr(at, end - at).c_str());
    at = end + 1;
  }
  return ExitStatus::success;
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
  TextOptions transform = textOptionsOf(options);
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
  // An EPUB or an HTML page is read out of its markup into UTF-8, then
  // stored as any UTF-8 text is (binary mode keeps every byte as it is).
  MarkupInput markup;
  if (!options.binary) {
    const ExitStatus read = readMarkupInput(raw, textPath, markup);
    if (read != ExitStatus::success) return read;
  }
  std::string titleName;
  const char* nameFrom = "";
  if (markup.kind != MarkupKind::none) {
    if (!raw.replaceWith(markup.book.text)) {
      return temporaryFailed("problem reading the book", raw.temporaryFault(), raw.error());
    }
    transform.utf8 = true;
    if (storyName == nullptr) {
      titleName = markup.book.title;
      nameFrom = " (the book's title)";
      if (titleName.empty()) {
        titleName = fileStem(textPath);
        nameFrom = " (the file's name)";
      }
      storyName = titleName.c_str();
    }
    markup.book.text = std::string();
  } else if (!options.binary && !transform.utf8) {
    hintAboutText(raw, textPath);
  }
  if (storyName == nullptr) storyName = "";
  TextSource text(raw, textPath, transform);
  ExitStatus status = text.measure(kMaxTextSize);
  if (status != ExitStatus::success) return status;
  if (text.size() > kMaxTextSize) {
    ConsoleSink sink(textPath, nullptr);
    refuseTooLarge(raw.readWhole(), raw.readWhole() ? kMaxTextSize : text.size(), sink);
    return ExitStatus::ioFailure;
  }
  std::vector<Bookmark> marks;
  status = bookmarksOf(raw, textPath, text, options, markup, marks);
  if (status != ExitStatus::success) return status;
  OutputFile database;
  if (!database.open(databasePath, OutputFile::Access::patch)) {
    if (database.temporaryFault() != TemporaryFault::none) {
      return temporaryFailed("problem opening files", database.temporaryFault(), database.error());
    }
    return openFailed("problem opening files", databasePath, database.error());
  }
  // Where the records are written first, for a write that fails.
  const std::string written = database.gathers() ? temporaryFolder() : databasePath;

  say("saving to %s as <%s>%s,%s%s compressed", databasePath, storyName, nameFrom,
      options.binary ? " binary mode," : "", options.compress ? "" : " not");
  say("\n");
  ConsoleSink sink(textPath, nullptr);
  if (markup.kind != MarkupKind::none) reportMarkupNotes(textPath, markup);
  const StoryName name = storyNameOf(storyName, transform, sink);
  EncodePlan plan = planEncode(text.size(), name.bytes, options.compress, marks.size());
  std::FILE* out = database.stream();
  if (!writeLayout(out, plan, options.category)) return writeFailed(written.c_str(), errno);

  EncodeSettings settings;
  settings.compress = options.compress;
  settings.binary = options.binary;
  settings.category = options.category;
  settings.text = transform;
  BatchWriter writer(out, plan.offsets[0] + kTextInfoSize, database.syncsAtCommit());
  EncodeRun run(text, textPath, writer, written.c_str(), settings, options, plan.n);
  run.setBookmarks(marks);
  status = encodeRecords(run, plan.n);
  if (status != ExitStatus::success) return status;
  plan = run.ledger().plan(text.size(), name, marks.size());
  if (!patchLayout(out, plan, options.category)) return writeFailed(written.c_str(), errno);
  if (!database.commit()) return writeFailed(databasePath, database.error());
  if (text.unmappedCount() != 0) {
    BookReport report;
    reportUnmapped(text.unmappedCount(), text.firstUnmappedLine(), text.codePointTally(), transform,
                   sink, report);
    hintAboutCharset(text, transform);
  }
  return ExitStatus::success;
}

}  // namespace quillon
