// Database to text, as a stream: the database's bytes come in pieces of
// any size, in order, and the text goes out as soon as it is known, in
// memory bounded whatever the records claim. Three parts, so that a
// program can run the middle one on many cores:
//   DecodeLoader  reads the header, the record list and record 0, then
//                 gathers the text records into jobs (in order, one thread);
//   decodeJob     turns a job's records into text (pure, any thread);
//   DecodeJoiner  writes the jobs' text in order, mends the line ends
//                 between jobs, decodes long records piece by piece, and
//                 says what the database lacks (in order, one thread).
// BookDecoder runs the three one after the other on the caller's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/book.h"
#include "format/identify.h"
#include "format/index.h"
#include "record/token_format.h"
#include "text/charset.h"

namespace quillon {

struct DecodeSettings {
  bool binary = false;           // no line-end handling
  bool lf = false;               // line ends as LF (CR LF too)
  const Charset* set = nullptr;  // the text in UTF-8, the records in this set
  std::uint64_t maxOutput = 0;   // the most text to write; 0: no limit
  // The decoded bytes as stored go to the sink's storedText too, in order
  // (for a caller that maps bookmark offsets to the text as written).
  bool keepStored = false;
};

// Bytes of the database in one job: records up to this size are decoded
// together by one thread; a longer record is decoded a piece of this size
// at a time, so memory stays bounded whatever the records claim.
inline constexpr std::size_t kDecodeJobInput = 32 * 1024;
inline constexpr std::size_t kDecodeJobRecords = 8;

// One job: whole records back to back, or a piece of a long one, and the
// text made of them. The blocks are sized once by allocateDecodeJob.
struct DecodeJob {
  struct Note {
    std::size_t inputLength = 0;    // bytes of the record in the database
    std::size_t decodedLength = 0;  // bytes the decoder produced
    bool damaged = false;
    bool endsInToken = false;  // the record ends inside its last token
  };
  std::unique_ptr<std::uint8_t[]> input;
  std::unique_ptr<std::uint8_t[]> decoded;   // compressed records: room for a history too
  std::unique_ptr<std::uint8_t[]> expanded;  // line ends expanded before the set is
  std::unique_ptr<std::uint8_t[]> text;
  std::unique_ptr<std::uint8_t[]> stored;  // with keepStored: the decoded bytes as stored
  std::size_t storedLength = 0;
  std::size_t capacity = 0;  // of input
  Note notes[kDecodeJobRecords];
  std::size_t first = 0;   // the database's index of the first record
  std::size_t count = 0;   // whole records
  std::size_t filled = 0;  // bytes of input
  std::size_t textLength = 0;
  // Of the decoded bytes of the whole records: whether there are any,
  // whether they begin with LF and end with CR, for the line end that a
  // CR at the end of the bytes before may form with that LF.
  bool anyText = false;
  bool startsWithLf = false;
  bool endsWithCr = false;
  // A piece of a long record instead, decoded in order when joined.
  bool piece = false;
  bool firstPiece = false;
  bool lastPiece = false;
  std::size_t pieceLength = 0;
};

// The blocks of a job holding `input` bytes of records. False: no memory.
bool allocateDecodeJob(DecodeJob& job, const DecodeSettings& settings, bool compressed,
                       std::size_t input);

// The text of a job's whole records (a piece is left to the joiner).
void decodeJob(const DecodeSettings& settings, bool compressed, DecodeJob& job);

class DecodeLoader {
 public:
  enum class State { needMore, indexRead, jobReady, ended, refused };

  explicit DecodeLoader(const DecodeSettings& settings) : settings_(settings) {}

  // The whole database's size, where it is known before the bytes are
  // in: the last record's end is then known at once. Before the first load.
  void expectSize(std::uint64_t size) { expected_ = size; }

  // Takes bytes from [in, in + n), advancing in and n. Returns indexRead
  // once, when the header, the list and record 0 are read (allocate the
  // jobs then); jobReady when job holds records to decode; needMore when
  // every byte was taken (call again with more, or with final set once
  // the database has ended); ended when no text records are left;
  // refused (the sink has heard why; status() says how).
  State load(const std::uint8_t*& in, std::size_t& n, bool final, DecodeJob& job, BookSink& sink);

  BookStatus status() const { return status_; }
  const DatabaseIndex& index() const { return index_; }
  const RecordPlan& plan() const { return plan_; }
  // Bytes of text records, for a job's size; 0 while unknown.
  std::uint64_t recordBytes() const;
  // The database's size, once it has ended (or as expected).
  std::uint64_t size() const { return index_.size; }
  // What a database refused as of another kind is.
  const DatabaseIdentity& identity() const { return identity_; }
  // Where the next byte the records need lies: a reader of a file may
  // pass over the bytes before it (skipTo) instead of loading them.
  std::uint64_t neededAt() const;
  void skipTo(std::uint64_t at) { at_ = at; }

 private:
  State readIndex(bool final, BookSink& sink);
  State refuse(IndexFault fault, BookSink& sink);
  State loadRecords(const std::uint8_t*& in, std::size_t& n, bool final, DecodeJob& job);
  bool recordEndKnown(std::size_t k) const;
  std::uint64_t recordEnd(std::size_t k) const;
  void startJob(DecodeJob& job);
  void takeInto(DecodeJob& job, const std::uint8_t*& in, std::size_t& n, std::uint64_t most);
  void endPiece(DecodeJob& job, bool last);
  void settleSize(std::uint64_t size);
  bool identifiable(std::uint64_t size) const;
  std::uint64_t indexWants() const;

  const DecodeSettings& settings_;
  std::uint64_t expected_ = 0;  // 0: not known
  bool indexDone_ = false;
  std::vector<std::uint8_t> held_;  // the start of the database while its index is read
  std::size_t replayAt_ = 0;        // of held_, fed to the records once the index is read
  DatabaseIndex index_;
  RecordPlan plan_;
  DatabaseIdentity identity_;
  BookStatus status_ = BookStatus::ok;
  std::uint64_t at_ = 0;         // bytes of the database taken by the records so far
  std::size_t next_ = 1;         // the record being read
  std::uint64_t taken_ = 0;      // bytes of it taken
  bool inPiece_ = false;         // it is read in pieces
  std::size_t pieces_ = 0;       // of it, given out
  std::uint8_t carry_[16] = {};  // a token cut by the end of a piece
  std::size_t carried_ = 0;
  bool jobOpen_ = false;
  bool ended_ = false;
};

class DecodeJoiner {
 public:
  DecodeJoiner(const DecodeSettings& settings, const DecodeLoader& loader)
      : settings_(settings), loader_(loader) {}

  // The history blocks of long records. False: no memory.
  bool allocate();
  // A decoded job's text, in order.
  BookStatus join(DecodeJob& job, BookSink& sink);
  // After the last job: what is held back (flush), and what the database
  // lacks (verdict); close does both.
  BookStatus flush(BookSink& sink);
  BookStatus verdict(BookSink& sink);
  BookStatus close(BookSink& sink);

  std::size_t damagedRecords() const { return damaged_; }
  const std::vector<std::size_t>& damagedList() const { return damagedList_; }
  std::uint64_t written() const { return written_; }
  std::uint64_t decodedBytes() const { return decodedBytes_; }
  std::size_t cutRecord() const { return cutRecord_; }
  // Records after the text that the caller read as bookmarks: the verdict
  // counts only the others as left out.
  void takenAsBookmarks(std::size_t records) { bookmarksTaken_ = records; }

 private:
  BookStatus joinPiece(DecodeJob& job, BookSink& sink);
  void recordDone(std::size_t k, const DecodeJob::Note& note, BookSink& sink);
  BookStatus writeJoined(bool any, bool startsWithLf, bool endsWithCr, const std::uint8_t* text,
                         std::size_t n, BookSink& sink);
  BookStatus write(const std::uint8_t* bytes, std::size_t n, BookSink& sink);
  std::size_t provedCut() const;

  const DecodeSettings& settings_;
  const DecodeLoader& loader_;
  bool crBefore_ = false;    // the decoded bytes written so far end with CR
  bool crHeld_ = false;      // lf: the CR they end with is not written yet
  std::size_t records_ = 0;  // text records done
  std::size_t damaged_ = 0;
  std::vector<std::size_t> damagedList_;
  std::uint64_t written_ = 0;
  std::uint64_t decodedBytes_ = 0;
  bool lastEndsInToken_ = false;
  std::size_t cutRecord_ = 0;
  std::size_t bookmarksTaken_ = 0;
  // The long record being joined: what its pieces decoded, whether one
  // was damaged, and the last bytes decoded, which the next piece's
  // references reach.
  DecodeJob::Note piece_;
  std::unique_ptr<std::uint8_t[]> history_;
  std::size_t historyLength_ = 0;
};

// Which reader a database goes to (engine/palm_route.h).
enum class PalmRoute {
  needMore,  // the bytes so far do not tell
  palmBook,  // a zTXT, eReader or Mobipocket book, read whole by the library's readers
  eText,     // the engine's own records
};

// The three parts on the caller's thread: push the database's bytes, then
// finish. Text and messages go to the sink as they are known.
class BookDecoder {
 public:
  explicit BookDecoder(const DecodeSettings& settings)
      : settings_(settings), loader_(settings_), joiner_(settings_, loader_) {}

  void expectSize(std::uint64_t size) { loader_.expectSize(size); }
  BookStatus push(const std::uint8_t* bytes, std::size_t n, BookSink& sink);
  BookStatus finish(BookSink& sink, BookReport& report);

 private:
  BookStatus run(const std::uint8_t* bytes, std::size_t n, bool final, BookSink& sink);
  BookStatus hold(const std::uint8_t* bytes, std::size_t n, bool final, BookSink& sink);

  DecodeSettings settings_;
  DecodeLoader loader_;
  DecodeJoiner joiner_;
  DecodeJob job_;
  BookStatus status_ = BookStatus::ok;
  bool ended_ = false;
  // zTXT, eReader and Mobipocket books are gathered whole (palm_route.h).
  PalmRoute route_ = PalmRoute::needMore;
  std::vector<std::uint8_t> held_;
};

// What the report says of a decoding, from its parts.
void fillDecodeReport(const DecodeLoader& loader, const DecodeJoiner& joiner, BookReport& report);

}  // namespace quillon
