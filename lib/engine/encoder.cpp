/*
 * Turns text arriving in chunks into a finished handheld database, handed to the sink only when
 * the text has ended, since the layout at its front needs the size of each record. BookEncoder's
 * push sends bytes through the width sample and the text transforms, when the options ask for
 * them, into pending stored text. From there encodeFrom fills one reused job, which cutRecords
 * splits, encodeJob cleans and compresses, and the ledger measures. A zTXT database skips the
 * jobs: its text is gathered whole and built by finishZtxt. The first failure stays in status_,
 * and later calls return it without doing more work.
 */
#include "engine/encoder.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "bookmarks/bookmark.h"
#include "engine/messages.h"
#include "palm/ztxt.h"
#include "record/compress.h"
#include "record/text.h"
#include "record/token_format.h"
#include "text/charset_choice.h"

namespace quillon {

namespace {

const Charset& setOf(const TextOptions& t) { return t.charset ? *t.charset : palmLatin(); }

}  // namespace

// Takes no more than what is left of kBytes, so fed_ cannot pass the limit and the subtraction
// cannot wrap. With 100 bytes left and 300 given, 100 go to the estimator and the result is false;
// the caller must keep all 300 itself, because nothing is stored here.
bool WidthSample::feed(const std::uint8_t* in, std::size_t n) {
  const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(n, kBytes - fed_));
  estimator_.feed(in, take);
  fed_ += take;
  return fed_ < kBytes;
}

// Both feed and finish end here, so a fault is told to the sink by the call that meets it. Nothing
// remembers that it was told: the caller has to stop at the first notUtf8, as BookEncoder does
// through status_.
BookStatus StoredText::checked(BookSink& sink) {
  const Utf8Fault& fault = transform_.fault();
  if (!fault.found) return BookStatus::ok;
  sink.message(MessageKind::problem, message::notUtf8(fault));
  return BookStatus::notUtf8;
}

BookStatus StoredText::feed(const std::uint8_t* in, std::size_t n, std::vector<std::uint8_t>& out,
                            BookSink& sink) {
  transform_.feed(in, n, out);
  return checked(sink);
}

BookStatus StoredText::finish(std::vector<std::uint8_t>& out, BookSink& sink) {
  transform_.finish(out);
  return checked(sink);
}

// Sizes the spill block for the worst case, every record at its compressed bound, so encodeJob
// needs no check when it writes there. Since notes is a fixed array, records must not exceed
// kEncodeJobRecords. Zero records still gets room for one.
bool allocateEncodeJob(EncodeJob& job, std::size_t records) {
  job.capacity = std::max<std::size_t>(records, 1);
  job.text.reset(new (std::nothrow) std::uint8_t[job.capacity * kTextRecordSize]);
  job.spill.reset(new (std::nothrow) std::uint8_t[job.capacity * compressBound(kTextRecordSize)]);
  return job.text && job.spill;
}

// Describes the pieces without moving any text. With got at 10000 and 4096-byte records the notes
// read 4096, 4096 and 1808. The caller must keep got within the job's capacity, and got of 0
// leaves an empty job.
void cutRecords(const EncodeSettings& settings, EncodeJob& job, std::size_t got, int next) {
  job.count = 0;
  for (std::size_t at = 0; at < got; at += kTextRecordSize) {
    EncodeJob::Note& note = job.notes[job.count++];
    note.readLength = std::min<std::size_t>(kTextRecordSize, got - at);
    // A CR LF pair split by the cut is one line end: the clean-up of this
    // piece needs the next piece's first byte.
    const std::size_t after = at + kTextRecordSize;
    // Inside the job the following byte is read from the text itself; for the last piece, after is
    // at or past got and the caller's next decides. The -1 for the end of the text never equals
    // LF.
    note.lfFollows = !settings.binary && (after < got ? job.text[after] : next) == '\n';
  }
}

// Works through the pieces in order and packs the results to the front of job.text, using only the
// job and local buffers, so separate jobs can run at once. The raw pieces are overwritten as it
// goes: whatever needs them must read them before this call.
void encodeJob(const EncodeSettings& settings, EncodeJob& job) {
  std::uint8_t cleaned[kTextRecordSize];
  std::uint8_t compressed[compressBound(kTextRecordSize)];
  job.overText = 0;
  job.spilled = 0;
  for (std::size_t k = 0; k < job.count; ++k) {
    EncodeJob::Note& note = job.notes[k];
    const std::uint8_t* record = job.text.get() + k * kTextRecordSize;
    std::size_t length = note.readLength;
    if (!settings.binary) {
      length = cleanTextBlock(record, length, cleaned, note.lfFollows);
      record = cleaned;
    }
    // The length is noted between cleaning and compressing because the ledger adds these up for
    // the text length in record 0, while storedLength gives the offsets.
    note.textLength = length;
    if (settings.compress) {
      length = compressBlock(record, length, compressed);
      record = compressed;
    }
    note.storedLength = length;
    // The pieces before this one are done with; a record left as it was
    // read may be the very bytes it goes over.
    if (job.spilled == 0 && job.overText + length <= (k + 1) * kTextRecordSize) {
      if (length != 0) std::memmove(job.text.get() + job.overText, record, length);
      job.overText += length;
    } else {
      std::memcpy(job.spill.get() + job.spilled, record, length);
      job.spilled += length;
    }
  }
}

// Plans an empty database just to get the header's form of the name, so what the user is shown is
// what will be stored. A name that is cut gets only the message about the cut, even if letters
// were also replaced.
StoryName storyNameOf(std::string_view name, const TextOptions& text, BookSink& sink) {
  StoryName s;
  s.bytes = storyNameBytes(name, text);
  const EncodePlan plan = planEncode(0, s.bytes, true);
  s.shown = shownName(plan.header, text);
  // The name the handheld will show: only 31 bytes fit, and letters the
  // set lacks take their nearest forms.
  if (s.bytes.size() > kNameSize - 1) {
    s.cut = true;
    sink.message(MessageKind::name, message::nameCut(s.shown));
  } else if (text.utf8 && s.shown != name) {
    sink.message(MessageKind::name, message::nameStoredAs(s.shown));
  }
  return s;
}

// Jobs must be added in the order of the text, because plan turns these lengths into offsets by a
// running sum.
void EncodeLedger::add(const EncodeJob& job) {
  for (std::size_t k = 0; k < job.count; ++k) {
    const EncodeJob::Note& note = job.notes[k];
    lengths_.push_back(static_cast<std::uint32_t>(note.storedLength));
    stored_ += note.storedLength;
    textLength_ += note.textLength;
    bytesRead_ += note.readLength;
  }
}

// Replaces the offsets of the text and bookmark records with ones summed from the real sizes.
// Record 0 keeps its planned offset; if that is p and the records hold 2000 and 1500 bytes, they
// start at p + kTextInfoSize and 2000 bytes later, and the first bookmark starts 1500 after that.
EncodePlan EncodeLedger::plan(std::uint64_t textSize, const StoryName& name,
                              std::size_t bookmarks) const {
  EncodePlan plan = planEncode(textSize, name.bytes, settings_.compress, bookmarks);
  std::uint32_t position = plan.offsets[0] + kTextInfoSize;
  for (std::size_t k = 0; k < lengths_.size() && k < plan.n; ++k) {
    plan.offsets[k + 1] = position;
    position += lengths_[k];
  }
  // The bookmark records follow the text records.
  for (std::size_t k = 0; k < plan.bookmarks; ++k) {
    plan.offsets[plan.n + 1 + k] = position;
    position += kBookmarkRecordSize;
  }
  plan.info.textLength = static_cast<std::uint32_t>(settings_.binary ? bytesRead_ : textLength_);
  return plan;
}

// The report's figures are set even when the count is zero, but the message and the search for a
// better set are only for text that lost characters.
void reportUnmapped(std::uint64_t count, std::uint64_t firstLine, const CodePointTally& tally,
                    const TextOptions& options, BookSink& sink, BookReport& report) {
  report.unmapped = count;
  report.firstUnmappedLine = firstLine;
  if (count == 0) return;
  sink.message(MessageKind::general, message::unmapped(count, firstLine));
  const CharsetSuggestion s = suggestCharset(tally, setOf(options));
  if (s.set) report.suggestedCharset = s.set->name;
}

BookStatus refuseTooLarge(bool atLeast, std::uint64_t size, BookSink& sink) {
  sink.message(MessageKind::problem, message::textTooLarge(atLeast, size, kMaxTextSize));
  return BookStatus::tooLarge;
}

// ---- On one thread -------------------------------------------------------

BookEncoder::BookEncoder(const EncodeSettings& settings, std::string_view name)
    : settings_(settings), name_(name), ledger_(settings_) {}

// Run once, by the first push or by finish when nothing was pushed. Bookmark patterns and a known
// excessive size are refused here, before any text is taken.
BookStatus BookEncoder::start(BookSink& sink) {
  started_ = true;
  if (settings_.bookmarks.any()) {
    LinePatternFault fault;
    bookmarks_ = BookmarkMaker::create(settings_.bookmarks, fault);
    if (!bookmarks_) {
      sink.message(MessageKind::problem, "--bookmark-lines: " + fault.message + " at offset " +
                                             std::to_string(fault.offset));
      return BookStatus::badPattern;
    }
  }
  // Only untransformed text can be judged by its expected size: a transform may make the stored
  // text shorter than the bytes given, so there the limit waits for take.
  const bool transformed = settings_.text.utf8 || settings_.text.unwrap;
  if (!transformed && expected_ > kMaxTextSize) return refuseTooLarge(false, expected_, sink);
  // Text compresses: the records of a text of known size fit in as much.
  if (expected_ != 0) records_.reserve(static_cast<std::size_t>(expected_) + kTextRecordSize);
  if (!allocateEncodeJob(job_, kEncodeJobRecords)) return BookStatus::noMemory;
  // Leaves one of three states: stored_ set when the transforms can run at once, sample_ set when
  // the wrap width must be measured first, or neither when the text is stored as given.
  if (transformed && !(settings_.text.unwrap && settings_.text.estimateWidth)) {
    stored_ = std::make_unique<StoredText>(settings_.text);
  } else if (transformed) {
    sample_ = std::make_unique<WidthSample>();
  }
  // While sampling, the final options are not known yet, so store starts the bookmarks later.
  if (bookmarks_ && !sample_) bookmarks_->start(settings_.text, settings_.binary);
  return BookStatus::ok;
}

// A job's pieces as stored, before they are compressed, for the bookmarks.
void BookEncoder::storeText(const EncodeJob& job) {
  // Cleans each piece just as encodeJob will, so that the bookmarks see the same bytes the records
  // hold. It has to run after cutRecords, for lfFollows, and before encodeJob, which overwrites
  // the pieces.
  for (std::size_t k = 0; k < job.count; ++k) {
    const EncodeJob::Note& note = job.notes[k];
    const std::uint8_t* piece = job.text.get() + k * kTextRecordSize;
    if (settings_.binary) {
      bookmarks_->stored(piece, note.readLength);
      continue;
    }
    cleaned_.resize(kTextRecordSize);
    const std::size_t n = cleanTextBlock(piece, note.readLength, cleaned_.data(), note.lfFollows);
    bookmarks_->stored(cleaned_.data(), n);
  }
}

// Records from text[0, n), as many as are whole with the byte after them
// known (all of them at the end); returns the bytes they took.
std::size_t BookEncoder::encodeFrom(const std::uint8_t* text, std::size_t n, bool final,
                                    BookSink& sink) {
  if (settings_.ztxt) {
    // One zlib stream over the whole text: it is compressed at the end.
    ztxtText_.insert(ztxtText_.end(), text, text + n);
    return n;
  }
  const std::size_t full = kEncodeJobRecords * kTextRecordSize;
  std::size_t at = 0;
  // The comparison is strict so that the byte after a job is at hand for lfFollows. With a full
  // job of 32768 bytes, n = 32768 encodes nothing yet, while n = 32769 encodes one job and leaves
  // one byte. With final set the loop runs on until nothing is left.
  while (n - at > full || (final && at < n)) {
    const std::size_t got = std::min(full, n - at);
    std::memcpy(job_.text.get(), text + at, got);
    at += got;
    cutRecords(settings_, job_, got, at < n ? text[at] : -1);
    if (bookmarks_) storeText(job_);
    encodeJob(settings_, job_);
    ledger_.add(job_);
    records_.insert(records_.end(), job_.text.get(), job_.text.get() + job_.overText);
    records_.insert(records_.end(), job_.spill.get(), job_.spill.get() + job_.spilled);
    // The ledger already counts this job, so its first record is records() less count.
    for (std::size_t k = 0; k < job_.count; ++k) {
      sink.recordDone(ledger_.records() - job_.count + k, 0);
    }
  }
  return at;
}

// An early stop on the text records alone: the layout and bookmarks can only add to them, and
// finish checks the full sum. For zTXT records_ stays empty, and finishZtxt does the check.
BookStatus BookEncoder::checkOutput(BookSink& sink) {
  if (settings_.maxOutput != 0 && records_.size() > settings_.maxOutput) {
    sink.message(MessageKind::problem, message::outputTooLarge(settings_.maxOutput));
    return BookStatus::tooLarge;
  }
  return BookStatus::ok;
}

// Stored text into pending_, refused once it is more than a database holds.
BookStatus BookEncoder::take(const std::uint8_t* bytes, std::size_t n, BookSink& sink) {
  // A null pointer marks the end of the text, which flushes the transform and lets encodeFrom make
  // the last short job.
  const bool final = bytes == nullptr;
  if (bookmarks_ && bytes) bookmarks_->given(bytes, n);
  // Unless the output is zTXT, encodeFrom leaves at least one byte here, so this shortcut serves
  // the first bytes and later ones join pending_ below.
  if (!stored_ && !final && pending_.empty()) {
    // Untransformed: the records are cut from the bytes given, and only
    // what is left waits for more.
    textSize_ += n;
    if (textSize_ > kMaxTextSize) return refuseTooLarge(true, kMaxTextSize, sink);
    const std::size_t used = encodeFrom(bytes, n, false, sink);
    pending_.assign(bytes + used, bytes + n);
    return checkOutput(sink);
  }
  // pending_ may still hold bytes counted earlier. With 100 waiting and 50 added, textSize_ must
  // grow by 50, not 150.
  const std::size_t before = pending_.size();
  BookStatus s = BookStatus::ok;
  if (stored_) {
    s = bytes ? stored_->feed(bytes, n, pending_, sink) : stored_->finish(pending_, sink);
  } else if (bytes) {
    pending_.insert(pending_.end(), bytes, bytes + n);
  }
  if (s != BookStatus::ok) return s;
  textSize_ += pending_.size() - before;
  if (textSize_ > kMaxTextSize) return refuseTooLarge(true, kMaxTextSize, sink);
  const std::size_t used = encodeFrom(pending_.data(), pending_.size(), final, sink);
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
  return checkOutput(sink);
}

BookStatus BookEncoder::push(const std::uint8_t* bytes, std::size_t n, BookSink& sink) {
  if (status_ != BookStatus::ok) return status_;
  if (!started_) status_ = start(sink);
  if (status_ != BookStatus::ok || n == 0) return status_;
  raw_ += n;
  // textSize_ grows only with what the transforms give out, so this bound on the bytes as given
  // also covers text waiting in sampled_.
  if (raw_ > kMaxRawText) {
    status_ = refuseTooLarge(true, kMaxRawText, sink);
    return status_;
  }
  if (sample_) {
    // The start of the text waits until the wrap width is found from it.
    sampled_.insert(sampled_.end(), bytes, bytes + n);
    // The whole chunk is already in sampled_, including bytes beyond what the sample wanted, so
    // store passes all of it on and nothing is lost at the boundary.
    if (sample_->feed(bytes, n)) return status_;
    return status_ = store(false, sink);
  }
  status_ = take(bytes, n, sink);
  return status_;
}

// The sampled start of the text through the transforms, with the width
// it gave.
BookStatus BookEncoder::store(bool final, BookSink& sink) {
  TextOptions options = settings_.text;
  options.unwrapWidth = sample_->width();
  options.estimateWidth = false;
  // The width has been read by now. Clearing sample_ is what sends later pushes straight to take.
  sample_.reset();
  stored_ = std::make_unique<StoredText>(options);
  // Must come before take below, which hands the bookmarks their first text.
  if (bookmarks_) bookmarks_->start(options, settings_.binary);
  std::vector<std::uint8_t> sampled;
  sampled.swap(sampled_);
  const BookStatus s = take(sampled.data(), sampled.size(), sink);
  if (s != BookStatus::ok || !final) return s;
  return take(nullptr, 0, sink);
}

// The zTXT database of the stored text, its line ends and control bytes
// cleaned as an e-text's records are (unless binary).
BookStatus BookEncoder::finishZtxt(BookSink& sink, BookReport& report) {
  if (!settings_.binary) {
    std::vector<std::uint8_t> clean(ztxtText_.size());
    // The text was never cut into pieces, so no following byte needs to be passed for a split CR
    // LF.
    clean.resize(cleanTextBlock(ztxtText_.data(), ztxtText_.size(), clean.data()));
    ztxtText_ = std::move(clean);
  }
  ZtxtWriteOptions options;
  if (bookmarks_) {
    // The bookmarks found in the text as stored, in zTXT's own records.
    bookmarks_->stored(ztxtText_.data(), ztxtText_.size());
    std::string said;
    // Rounds up: one byte more than a full record makes another record, and empty text makes none.
    const std::size_t records = (ztxtText_.size() + kZtxtRecordSize - 1) / kZtxtRecordSize;
    if (!bookmarks_->finish(records, report.bookmarks, said)) {
      sink.message(MessageKind::problem, bookmarks_->failure());
      return BookStatus::badPattern;
    }
    // Each warning in said is closed by a newline, which the loop relies on to move forward:
    // "a\nb\n" gives the messages a and b.
    for (std::size_t at = 0; at < said.size();) {
      const std::size_t end = said.find('\n', at);
      sink.message(MessageKind::warning, said.substr(at, end - at));
      at = end + 1;
    }
    for (const Bookmark& mark : report.bookmarks)
      options.bookmarks.push_back({mark.offset, mark.name});
  }
  // options.name only points into storyName_, which finish has filled before this call and which
  // must stay unchanged until writeZtxt returns.
  const std::size_t nameLength = std::min<std::size_t>(storyName_.bytes.size(), kNameSize - 1);
  options.name = std::span<const std::uint8_t>(storyName_.bytes.data(), nameLength);
  options.category = settings_.category;
  std::vector<std::uint8_t> database;
  const ZtxtWriteStatus w = writeZtxt(ztxtText_, options, database);
  if (w == ZtxtWriteStatus::noMemory) return BookStatus::noMemory;
  if (w == ZtxtWriteStatus::tooLarge) return refuseTooLarge(false, ztxtText_.size(), sink);
  report.name = storyName_.shown;
  report.nameCut = storyName_.cut;
  report.records = (ztxtText_.size() + kZtxtRecordSize - 1) / kZtxtRecordSize;
  report.textLength = ztxtText_.size();
  // Checked before the write, so a refused database leaves no partial output in the sink.
  if (settings_.maxOutput != 0 && database.size() > settings_.maxOutput) {
    sink.message(MessageKind::problem, message::outputTooLarge(settings_.maxOutput));
    return BookStatus::tooLarge;
  }
  ztxtText_ = {};
  if (!sink.write(database.data(), database.size())) return BookStatus::stopped;
  if (stored_) {
    reportUnmapped(stored_->unmappedCount(), stored_->firstUnmappedLine(),
                   stored_->codePointTally(), settings_.text, sink, report);
  }
  return BookStatus::ok;
}

// Also handles text that was never pushed, by running start itself. The name is worked out only
// after the text has been accepted, so refused text brings no message about its name.
BookStatus BookEncoder::finish(BookSink& sink, BookReport& report) {
  if (status_ == BookStatus::ok && !started_) status_ = start(sink);
  // A sample still present means the text ended before filling it; store then uses the width found
  // so far and ends the text as well.
  if (status_ == BookStatus::ok) status_ = sample_ ? store(true, sink) : take(nullptr, 0, sink);
  if (status_ != BookStatus::ok) return status_;
  storyName_ = storyNameOf(name_, settings_.text, sink);
  if (settings_.ztxt) return status_ = finishZtxt(sink, report);
  std::vector<std::uint8_t> bookmarkRecords;
  if (bookmarks_) {
    std::string said;
    // The bookmarks come after the text records, so the number of those must be final: the last
    // take above has closed the ledger.
    if (!bookmarks_->finish(ledger_.records(), report.bookmarks, said)) {
      sink.message(MessageKind::problem, bookmarks_->failure());
      return status_ = BookStatus::badPattern;
    }
    for (std::size_t at = 0; at < said.size();) {
      const std::size_t end = said.find('\n', at);
      sink.message(MessageKind::warning, said.substr(at, end - at));
      at = end + 1;
    }
    for (const Bookmark& mark : report.bookmarks) {
      const auto record = serializeBookmark(mark);
      bookmarkRecords.insert(bookmarkRecords.end(), record.begin(), record.end());
    }
  }
  // Only now are all sizes known. The plan takes the text size before the clean-up, while the
  // length in record 0 comes from the ledger's own sums.
  const EncodePlan plan = ledger_.plan(textSize_, storyName_, report.bookmarks.size());
  const std::vector<std::uint8_t> layout = serializeLayout(plan, settings_.category);
  report.name = storyName_.shown;
  report.nameCut = storyName_.cut;
  report.records = plan.n;
  report.textLength = plan.info.textLength;
  if (settings_.maxOutput != 0 &&
      layout.size() + records_.size() + bookmarkRecords.size() > settings_.maxOutput) {
    sink.message(MessageKind::problem, message::outputTooLarge(settings_.maxOutput));
    return status_ = BookStatus::tooLarge;
  }
  // The order must match the offsets in the plan: layout, text records, bookmark records. Empty
  // blocks are passed over, and a write the sink declines ends the run as stopped.
  if (!sink.write(layout.data(), layout.size()) ||
      (!records_.empty() && !sink.write(records_.data(), records_.size())) ||
      (!bookmarkRecords.empty() && !sink.write(bookmarkRecords.data(), bookmarkRecords.size()))) {
    return status_ = BookStatus::stopped;
  }
  records_ = {};
  if (stored_) {
    reportUnmapped(stored_->unmappedCount(), stored_->firstUnmappedLine(),
                   stored_->codePointTally(), settings_.text, sink, report);
  }
  return status_;
}

}  // namespace quillon
