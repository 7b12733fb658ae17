#include "engine/decoder.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/messages.h"
#include "engine/palm_route.h"
#include "format/byte_order.h"
#include "format/identify.h"
#include "format/layout.h"
#include "record/decompress.h"
#include "record/text.h"
#include "text/text_transform.h"

namespace quillon {

namespace {

// A size not known yet: the database has not ended.
constexpr std::uint64_t kUnknownSize = ~std::uint64_t{0};

// The most text a byte of a record can give: five bytes decoded, each LF
// made CR LF, each byte of the set up to three of UTF-8.
std::size_t growthOf(const DecodeSettings& s, bool compressed) {
  return (compressed ? 5u : 1u) * (s.binary ? 1u : 2u) * (s.set ? 3u : 1u);
}

template <typename T>
bool allocate(std::unique_ptr<T[]>& block, std::size_t n) {
  block.reset(new (std::nothrow) T[n == 0 ? 1 : n]);
  return block != nullptr;
}

}  // namespace

bool allocateDecodeJob(DecodeJob& job, const DecodeSettings& settings, bool compressed,
                       std::size_t input) {
  job.capacity = std::max<std::size_t>(input, 1);
  const std::size_t growth = growthOf(settings, compressed);
  if (!allocate(job.input, job.capacity) || !allocate(job.text, growth * job.capacity)) {
    return false;
  }
  if (compressed && !allocate(job.decoded, kMaxDistance + decompressBound(job.capacity))) {
    return false;
  }
  if (settings.set && !settings.binary && !allocate(job.expanded, growth / 3 * job.capacity)) {
    return false;
  }
  if (settings.keepStored &&
      !allocate(job.stored, compressed ? decompressBound(job.capacity) : job.capacity)) {
    return false;
  }
  return true;
}

namespace {

// Decoded bytes as the text file holds them: line ends expanded (with lf,
// CR LF made LF) unless binary, then in UTF-8 under a set. crBefore: the
// decoded bytes before these end with CR.
std::size_t finishText(const DecodeSettings& s, DecodeJob& job, const std::uint8_t* decoded,
                       std::size_t length, std::uint8_t* text, bool crBefore) {
  if (s.binary && !s.set) {
    if (length != 0 && decoded != text) std::memcpy(text, decoded, length);
    return length;
  }
  if (!s.binary) {
    std::uint8_t* to = s.set ? job.expanded.get() : text;
    length = s.lf ? crLfToLfBlock(decoded, length, to)
                  : expandLineEndsBlock(decoded, length, to, crBefore);
    decoded = to;
  }
  if (s.set) length = charsetToUtf8Block(*s.set, decoded, length, text);
  return length;
}

}  // namespace

void decodeJob(const DecodeSettings& settings, bool compressed, DecodeJob& job) {
  if (job.piece) return;
  std::size_t in = 0;
  std::size_t out = 0;
  // Records are turned into text in order within the job, so that a CR
  // LF pair split between two of them stays one line end; the job before
  // is not known yet, and the joiner mends its first line end.
  bool crBefore = false;
  job.anyText = false;
  job.storedLength = 0;
  for (std::size_t k = 0; k < job.count; ++k) {
    DecodeJob::Note& note = job.notes[k];
    const std::uint8_t* record = job.input.get() + in;
    std::size_t length = note.inputLength;
    in += length;
    std::uint8_t* text = job.text.get() + out;
    note.damaged = false;
    note.endsInToken = false;
    if (compressed) {
      // Straight into the text when nothing else is to be done to it.
      std::uint8_t* to = settings.binary && !settings.set ? text : job.decoded.get();
      const DecodeResult r = decompressBlock(record, length, to, decompressBound(length));
      note.damaged = r.damaged;
      note.endsInToken = r.endsInToken;
      record = to;
      length = r.length;
    }
    note.decodedLength = length;
    if (job.stored && length != 0) {
      std::memcpy(job.stored.get() + job.storedLength, record, length);
      job.storedLength += length;
    }
    const std::size_t made = finishText(settings, job, record, length, text, crBefore);
    if (length == 0) continue;
    const bool startsWithLf = record[0] == '\n';
    if (!job.anyText) {
      job.anyText = true;
      job.startsWithLf = startsWithLf;
    } else if (settings.lf && crBefore && startsWithLf) {
      // The CR that ended the record before and this LF are one line
      // end, an LF alone.
      std::memmove(text - 1, text, made);
      --out;
    }
    crBefore = record[length - 1] == '\r';
    out += made;
  }
  job.textLength = out;
  job.endsWithCr = crBefore;
}

// ---- The loader ----------------------------------------------------------

std::uint64_t DecodeLoader::recordBytes() const {
  if (!indexDone_ || plan_.decoded == 0) return 0;
  const std::uint64_t from = plan_.start(1);
  const std::uint64_t to = recordEndKnown(plan_.decoded) ? recordEnd(plan_.decoded) : kUnknownSize;
  return to > from ? to - from : 0;
}

DecodeLoader::State DecodeLoader::refuse(IndexFault fault, BookSink& sink) {
  sink.message(MessageKind::refusal, message::kNotTheFormat);
  if (fault == IndexFault::notTextDatabase) {
    // What the file is, from its header and its record list where the
    // file holds them.
    std::size_t start = std::min(held_.size(), kHeaderSize);
    if (start == kHeaderSize) {
      const std::size_t listEnd =
          kHeaderSize + kEntrySize * loadBE16(held_.data() + kRecordCountOffset);
      if (listEnd <= held_.size()) start = listEnd;
    }
    identity_ = identifyDatabase(std::span<const std::uint8_t>(held_.data(), start), index_.size);
    sink.message(MessageKind::identity, describeDatabase(identity_));
  } else if (const char* why = faultReason(fault)) {
    sink.message(MessageKind::reason, why);
  }
  status_ = BookStatus::notDatabase;
  held_ = {};
  return State::refused;
}

// The header, the record list and the start of record 0 from the bytes
// held so far; needMore while they are not all there. Once the database
// has ended its size is known and every check is made as on a file.
DecodeLoader::State DecodeLoader::readIndex(bool final, BookSink& sink) {
  const std::uint64_t size = final ? held_.size() : expected_ != 0 ? expected_ : kUnknownSize;
  index_.size = size;
  if (held_.size() < kHeaderSize && !final) return State::needMore;
  std::uint16_t count = 0;
  IndexFault fault = readHeader(held_.data(), std::min(held_.size(), kHeaderSize), size, count);
  if (fault == IndexFault::notTextDatabase && !final && !identifiable(size)) {
    return State::needMore;  // what the file is comes from its list too
  }
  const std::size_t listEnd = kHeaderSize + std::size_t{kEntrySize} * count;
  if (fault != IndexFault::none) return refuse(fault, sink);
  if (held_.size() < listEnd) {
    if (!final) return State::needMore;
    return refuse(IndexFault::listPastEnd, sink);
  }
  fault = readRecordList(held_.data() + kHeaderSize, count, size, index_);
  // Record 0 past the end is the first refusal; while the size is not
  // known, another waits until record 0 is seen to be inside.
  if (fault != IndexFault::none && size == kUnknownSize &&
      held_.size() <= std::uint64_t{index_.offsets[0]} + 1) {
    return State::needMore;
  }
  if (fault != IndexFault::none) return refuse(fault, sink);
  const std::uint64_t start = index_.offsets[0];
  const std::size_t wanted = textInfoWanted(index_);
  if (held_.size() < start + wanted && !final) return State::needMore;
  const std::size_t got =
      static_cast<std::size_t>(std::min<std::uint64_t>(wanted, held_.size() - start));
  readTextInfo(held_.data() + start, got, index_);
  if (index_.encrypted) {
    sink.message(MessageKind::problem, message::kEncrypted);
    status_ = BookStatus::encrypted;
    held_ = {};
    return State::refused;
  }
  index_.name = printableName(held_.data(), settings_.set);
  if (index_.version != kStoredVersion && index_.version != kCompressedVersion) {
    sink.message(MessageKind::warning,
                 message::unknownVersion(static_cast<std::int8_t>(index_.version)));
  }
  plan_ = planDecode(index_);
  indexDone_ = true;
  return State::indexRead;
}

// Whether the bytes held tell what a database of another kind is, as the
// whole file would: its record list, and every offset the list names.
bool DecodeLoader::identifiable(std::uint64_t size) const {
  if (held_.size() < kHeaderSize) return false;
  const std::size_t count = loadBE16(held_.data() + kRecordCountOffset);
  const std::uint64_t listEnd = kHeaderSize + std::uint64_t{kEntrySize} * count;
  if (listEnd > size) return true;  // refused for that alone
  if (held_.size() < listEnd) return false;
  std::uint64_t furthest = listEnd;
  for (std::size_t k = 0; k < count; ++k) {
    furthest = std::max<std::uint64_t>(furthest, loadBE32(held_.data() + kHeaderSize + 8 * k));
  }
  return held_.size() >= std::min(furthest, size);
}

std::uint64_t DecodeLoader::neededAt() const {
  if (!indexDone_ || replayAt_ < held_.size() || next_ > plan_.decoded || taken_ != 0) return at_;
  return std::max(at_, plan_.start(next_));
}

// A database whose size was given keeps the plan made from it: one that
// then ends early (a file that shrank) gives records as short as it holds.
// How many bytes from the start the index needs, as far as the bytes held
// tell: the header, then the record list, then the start of record 0
// (for a database of another kind, every offset its list names).
std::uint64_t DecodeLoader::indexWants() const {
  if (held_.size() < kHeaderSize) return kHeaderSize;
  const std::size_t count = loadBE16(held_.data() + kRecordCountOffset);
  const std::uint64_t listEnd = kHeaderSize + std::uint64_t{kEntrySize} * count;
  if (held_.size() < listEnd || count == 0) return listEnd;
  std::uint64_t furthest = listEnd;
  const std::size_t entries = isTextDatabaseHeader(held_.data()) ? 1 : count;
  for (std::size_t k = 0; k < entries; ++k) {
    furthest = std::max<std::uint64_t>(furthest, loadBE32(held_.data() + kHeaderSize + 8 * k));
  }
  return furthest + kRecordZeroLook;
}

void DecodeLoader::settleSize(std::uint64_t size) {
  if (expected_ != 0 || index_.size == size) return;
  index_.size = size;
  plan_ = planDecode(index_);
}

bool DecodeLoader::recordEndKnown(std::size_t k) const {
  return k + 1 < index_.offsets.size() || index_.size != kUnknownSize;
}

std::uint64_t DecodeLoader::recordEnd(std::size_t k) const { return plan_.end(k); }

void DecodeLoader::startJob(DecodeJob& job) {
  job.first = next_;
  job.count = 0;
  job.piece = false;
  // A token that the end of the last piece cut begins the next piece.
  if (carried_ != 0) std::memcpy(job.input.get(), carry_, carried_);
  job.filled = carried_;
  carried_ = 0;
  jobOpen_ = true;
}

// A piece ends where its last whole token does; the bytes of a token it
// cuts go on to the next piece.
void DecodeLoader::endPiece(DecodeJob& job, bool last) {
  job.piece = true;
  job.firstPiece = pieces_ == 0;
  job.lastPiece = last;
  job.pieceLength = job.filled;
  if (plan_.compressed && !last) {
    job.pieceLength = wholeTokensLength(job.input.get(), job.filled);
    // A token is at most 9 bytes, and a job holds many more.
    if (job.pieceLength == 0) job.pieceLength = job.filled;
  }
  carried_ = job.filled - job.pieceLength;
  if (carried_ != 0) std::memcpy(carry_, job.input.get() + job.pieceLength, carried_);
  jobOpen_ = false;
  ++pieces_;
  if (last) {
    inPiece_ = false;
    pieces_ = 0;
    taken_ = 0;
    ++next_;
  }
}

// Up to `most` bytes of the record being read, from [in, in + n) to the
// end of the job's input.
void DecodeLoader::takeInto(DecodeJob& job, const std::uint8_t*& in, std::size_t& n,
                            std::uint64_t most) {
  const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(most, n));
  if (take != 0) std::memcpy(job.input.get() + job.filled, in, take);
  in += take;
  n -= take;
  at_ += take;
  taken_ += take;
  job.filled += take;
}

DecodeLoader::State DecodeLoader::loadRecords(const std::uint8_t*& in, std::size_t& n, bool final,
                                              DecodeJob& job) {
  if (final) settleSize(at_ + n);
  for (;;) {
    if (next_ > plan_.decoded) {
      if (jobOpen_ && job.count != 0) {
        jobOpen_ = false;
        return State::jobReady;
      }
      ended_ = true;
      n = 0;
      return State::ended;
    }
    const std::uint64_t start = plan_.start(next_);
    // Bytes before the record (the list, record 0, a gap) are passed over;
    // a database that ends before the record begins leaves it empty.
    if (at_ < start) {
      const auto skip = static_cast<std::size_t>(std::min<std::uint64_t>(start - at_, n));
      in += skip;
      n -= skip;
      at_ += skip;
      if (at_ < start && !final) return State::needMore;
    }
    const bool known = recordEndKnown(next_);
    const std::uint64_t end = known ? recordEnd(next_) : 0;
    const std::uint64_t length = known && end > start ? end - start : 0;
    if (!jobOpen_) startJob(job);
    if (!inPiece_ && taken_ == 0 && (!known || length > job.capacity)) inPiece_ = true;
    if (inPiece_) {
      // Whole records before it go first.
      if (job.count != 0) {
        jobOpen_ = false;
        return State::jobReady;
      }
      const std::uint64_t left = known ? length - taken_ : kUnknownSize;
      takeInto(job, in, n, std::min<std::uint64_t>(left, job.capacity - job.filled));
      const bool last = (known && taken_ == length) || (final && n == 0);
      if (!last && job.filled < job.capacity) return State::needMore;
      endPiece(job, last);
      return State::jobReady;
    }
    // A whole record: into this job when it fits beside the others.
    if (taken_ == 0 && job.count != 0 &&
        (job.count == kDecodeJobRecords || length > job.capacity - job.filled)) {
      jobOpen_ = false;
      return State::jobReady;
    }
    takeInto(job, in, n, length - taken_);
    if (taken_ < length && !final) return State::needMore;
    // Whole, or all the database holds of it.
    job.notes[job.count++].inputLength = static_cast<std::size_t>(taken_);
    taken_ = 0;
    ++next_;
  }
}

DecodeLoader::State DecodeLoader::load(const std::uint8_t*& in, std::size_t& n, bool final,
                                       DecodeJob& job, BookSink& sink) {
  if (status_ != BookStatus::ok) return State::refused;
  if (!indexDone_) {
    // The start of the database is held until its index is read, no more
    // of it than the index needs.
    for (;;) {
      const std::uint64_t want = indexWants();
      std::size_t take =
          want > held_.size()
              ? static_cast<std::size_t>(std::min<std::uint64_t>(n, want - held_.size()))
              : 0;
      if (take == 0) take = n;  // the index needs no more: the rest goes on
      held_.insert(held_.end(), in, in + take);
      in += take;
      n -= take;
      const State s = readIndex(final && n == 0, sink);
      if (s == State::needMore && n != 0) continue;
      if (s == State::indexRead) replayAt_ = 0;
      return s;
    }
  }
  if (ended_) {
    n = 0;
    return State::ended;
  }
  // The held bytes go to the records first, then the new ones.
  if (replayAt_ < held_.size()) {
    const std::uint8_t* h = held_.data() + replayAt_;
    std::size_t left = held_.size() - replayAt_;
    const bool heldFinal = final && n == 0;
    const State s = loadRecords(h, left, heldFinal, job);
    replayAt_ = held_.size() - left;
    if (replayAt_ == held_.size()) held_ = {};
    if (s != State::needMore) return s;
  }
  return loadRecords(in, n, final, job);
}

}  // namespace quillon

// ---- The joiner ----------------------------------------------------------

namespace quillon {

bool DecodeJoiner::allocate() {
  return loader_.plan().compressed ? quillon::allocate(history_, kMaxDistance) : true;
}

BookStatus DecodeJoiner::write(const std::uint8_t* bytes, std::size_t n, BookSink& sink) {
  if (n == 0) return BookStatus::ok;
  const std::uint64_t limit = settings_.maxOutput;
  if (limit != 0 && n > limit - std::min(limit, written_)) {
    sink.message(MessageKind::problem, message::outputTooLarge(limit));
    return BookStatus::tooLarge;
  }
  written_ += n;
  return sink.write(bytes, n) ? BookStatus::ok : BookStatus::stopped;
}

// Writes text made from decoded bytes apart from those before them (any:
// there were decoded bytes; startsWithLf, endsWithCr: of those). After a
// CR, an LF that begins them gained a CR it must not have; with lf it
// makes that CR go instead, and a CR that ends them waits for what follows.
BookStatus DecodeJoiner::writeJoined(bool any, bool startsWithLf, bool endsWithCr,
                                     const std::uint8_t* text, std::size_t n, BookSink& sink) {
  if (settings_.binary || !any) return write(text, n, sink);
  std::size_t skip = 0;
  if (settings_.lf) {
    const std::uint8_t cr = '\r';
    if (crHeld_ && !startsWithLf) {
      const BookStatus s = write(&cr, 1, sink);
      if (s != BookStatus::ok) return s;
    }
    crHeld_ = endsWithCr;
    n -= endsWithCr ? 1 : 0;
  } else if (crBefore_ && startsWithLf) {
    skip = 1;
  }
  crBefore_ = endsWithCr;
  return write(text + skip, n - skip, sink);
}

void DecodeJoiner::recordDone(std::size_t k, const DecodeJob::Note& note, BookSink& sink) {
  const RecordPlan& plan = loader_.plan();
  decodedBytes_ += note.decodedLength;
  if (k == plan.decoded) lastEndsInToken_ = note.endsInToken;
  // The record a file ends inside is cut, not damaged: the run says so
  // once at its end; so is a last record that ends inside a token.
  const bool cut = k == plan.cutInside || (k == plan.n && note.endsInToken);
  if (note.damaged && !cut) {
    ++damaged_;
    if (damagedList_.size() < 10) damagedList_.push_back(k);
    sink.message(MessageKind::warning, message::damagedRecord(k, note.decodedLength));
  }
  sink.recordDone(records_++, plan.n);
}

BookStatus DecodeJoiner::join(DecodeJob& job, BookSink& sink) {
  if (job.piece) return joinPiece(job, sink);
  for (std::size_t k = 0; k < job.count; ++k) recordDone(job.first + k, job.notes[k], sink);
  if (job.stored) sink.storedText(job.stored.get(), job.storedLength);
  return writeJoined(job.anyText, job.startsWithLf, job.endsWithCr, job.text.get(), job.textLength,
                     sink);
}

// Decodes a piece on from the bytes the record's earlier pieces ended
// with, writes its text, and after the last piece reports the record.
BookStatus DecodeJoiner::joinPiece(DecodeJob& job, BookSink& sink) {
  if (job.firstPiece) {
    piece_ = DecodeJob::Note{};
    historyLength_ = 0;
  }
  if (!piece_.damaged) {
    const std::uint8_t* decoded = job.input.get();
    std::size_t length = job.pieceLength;
    piece_.inputLength += length;
    if (loader_.plan().compressed) {
      std::uint8_t* block = job.decoded.get();
      if (historyLength_ != 0) std::memcpy(block, history_.get(), historyLength_);
      const DecodeResult r = decompressContinued(job.input.get(), length, block, historyLength_,
                                                 historyLength_ + decompressBound(length));
      piece_.damaged = r.damaged;
      piece_.endsInToken = r.endsInToken;
      decoded = block + historyLength_;
      length = r.length;
      const std::size_t all = historyLength_ + length;
      historyLength_ = std::min(all, kMaxDistance);
      std::memcpy(history_.get(), block + all - historyLength_, historyLength_);
    }
    piece_.decodedLength += length;
    if (settings_.keepStored) sink.storedText(decoded, length);
    const std::size_t made = finishText(settings_, job, decoded, length, job.text.get(), false);
    if (length != 0) {
      const BookStatus s = writeJoined(true, decoded[0] == '\n', decoded[length - 1] == '\r',
                                       job.text.get(), made, sink);
      if (s != BookStatus::ok) return s;
    }
  }
  if (job.lastPiece) recordDone(job.first, piece_, sink);
  return BookStatus::ok;
}

// The last text record that the database proves cut short, or 0: one
// that ends inside a token, or a text shorter than record 0 says where
// record 0 cannot be stating the raw size of the file the text came from
// (which older writers store, and which the records' cleaned text may
// fall short of): that size lies within the last record's reach.
std::size_t DecodeJoiner::provedCut() const {
  const RecordPlan& plan = loader_.plan();
  const DatabaseIndex& index = loader_.index();
  if (plan.n == 0 || plan.decoded < plan.n) return 0;
  if (lastEndsInToken_) return plan.n;
  // Damage explains a text shorter than record 0 says.
  if (damaged_ != 0 || !index.hasTextLength || index.textLength <= decodedBytes_) return 0;
  // The size of a text record as record 0 states it (some writers cut
  // other sizes), else the usual one.
  const std::uint64_t size = index.recordSize != 0 ? index.recordSize : kTextRecordSize;
  const std::uint64_t n = plan.n;
  const bool rawSize = index.textLength > size * (n - 1) && index.textLength <= size * n;
  return rawSize ? 0 : plan.n;
}

BookStatus DecodeJoiner::flush(BookSink& sink) {
  if (!crHeld_) return BookStatus::ok;
  crHeld_ = false;
  const std::uint8_t cr = '\r';
  return write(&cr, 1, sink);
}

BookStatus DecodeJoiner::close(BookSink& sink) {
  const BookStatus s = flush(sink);
  return s != BookStatus::ok ? s : verdict(sink);
}

BookStatus DecodeJoiner::verdict(BookSink& sink) {
  const RecordPlan& plan = loader_.plan();
  cutRecord_ = plan.cutInside != 0 ? plan.cutInside : provedCut();
  if (cutRecord_ != 0) {
    sink.message(MessageKind::problem,
                 message::cutShort(plan.cutInside != 0 && plan.cutBefore(), cutRecord_));
    return BookStatus::truncated;
  }
  const std::size_t leftOut = plan.leftOut - std::min<std::size_t>(plan.leftOut, bookmarksTaken_);
  if (leftOut != 0) sink.message(MessageKind::note, message::leftOut(leftOut));
  if (damaged_ != 0) {
    sink.message(MessageKind::problem, message::kDamagedRecords);
    return BookStatus::damaged;
  }
  return BookStatus::ok;
}

// ---- On one thread -------------------------------------------------------

BookStatus BookDecoder::run(const std::uint8_t* bytes, std::size_t n, bool final, BookSink& sink) {
  for (;;) {
    switch (loader_.load(bytes, n, final, job_, sink)) {
      case DecodeLoader::State::needMore:
        if (!final) return BookStatus::ok;
        break;  // a final load always gives more than needMore
      case DecodeLoader::State::indexRead: {
        const std::uint64_t records = loader_.recordBytes();
        const std::size_t input = static_cast<std::size_t>(
            records == 0 ? kDecodeJobInput : std::min<std::uint64_t>(kDecodeJobInput, records));
        if (!allocateDecodeJob(job_, settings_, loader_.plan().compressed, input) ||
            !joiner_.allocate()) {
          return BookStatus::noMemory;
        }
        break;
      }
      case DecodeLoader::State::jobReady: {
        decodeJob(settings_, loader_.plan().compressed, job_);
        const BookStatus s = joiner_.join(job_, sink);
        if (s != BookStatus::ok) return s;
        break;
      }
      case DecodeLoader::State::ended:
        ended_ = true;
        return BookStatus::ok;
      case DecodeLoader::State::refused:
        return loader_.status();
    }
  }
}

// Until the route is known the bytes are held: then an e-text's go to the
// engine's records, another book's are gathered whole.
BookStatus BookDecoder::hold(const std::uint8_t* bytes, std::size_t n, bool final, BookSink& sink) {
  if (n > kMaxPalmBookDatabase - held_.size()) {
    sink.message(MessageKind::problem, message::databaseTooLarge(kMaxPalmBookDatabase));
    return BookStatus::tooLarge;
  }
  held_.insert(held_.end(), bytes, bytes + n);
  if (route_ == PalmRoute::needMore) route_ = palmRouteOf(held_, final);
  if (route_ != PalmRoute::eText) return BookStatus::ok;
  std::vector<std::uint8_t> start = std::move(held_);
  held_ = {};
  return run(start.data(), start.size(), false, sink);
}

BookStatus BookDecoder::push(const std::uint8_t* bytes, std::size_t n, BookSink& sink) {
  if (status_ != BookStatus::ok || ended_) return status_;
  status_ = route_ == PalmRoute::eText ? run(bytes, n, false, sink) : hold(bytes, n, false, sink);
  return status_;
}

BookStatus BookDecoder::finish(BookSink& sink, BookReport& report) {
  if (status_ == BookStatus::ok && route_ == PalmRoute::needMore)
    status_ = hold(nullptr, 0, true, sink);
  if (status_ == BookStatus::ok && route_ == PalmRoute::palmBook && !readsAsPalmBook(held_)) {
    route_ = PalmRoute::eText;
    const std::vector<std::uint8_t> start = std::move(held_);
    held_ = {};
    status_ = run(start.data(), start.size(), false, sink);
  }
  if (status_ == BookStatus::ok && route_ == PalmRoute::palmBook) {
    status_ = decodePalmBook(held_, settings_, sink, report);
    held_ = {};
    ended_ = true;
    return status_;
  }
  if (route_ == PalmRoute::palmBook) return status_;
  if (status_ == BookStatus::ok && !ended_) status_ = run(nullptr, 0, true, sink);
  if (status_ == BookStatus::ok) status_ = joiner_.close(sink);
  fillDecodeReport(loader_, joiner_, report);
  return status_;
}

void fillDecodeReport(const DecodeLoader& loader, const DecodeJoiner& joiner, BookReport& report) {
  const DatabaseIndex& index = loader.index();
  const RecordPlan& plan = loader.plan();
  report.name = index.name;
  report.version = index.version;
  report.unknownVersion = !index.offsets.empty() && index.version != kStoredVersion &&
                          index.version != kCompressedVersion;
  report.records = plan.n;
  report.recordsDecoded = plan.decoded;
  report.recordsLeftOut = plan.leftOut;
  report.cutRecord = joiner.cutRecord();
  report.cutBefore = plan.cutInside != 0 && plan.cutBefore();
  report.damagedRecords = joiner.damagedRecords();
  report.damagedList = joiner.damagedList();
  report.textLength = static_cast<std::size_t>(joiner.written());
}

}  // namespace quillon
