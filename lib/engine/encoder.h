// Text to database, as a stream. The parts, so that a program can run the
// middle one on many cores:
//   WidthSample, StoredText  the text as the records hold it: the wrap
//                 width found from its start, then --utf8 and --unwrap;
//   cutRecords    4096-byte pieces of that text into a job, each knowing
//                 whether the next begins with LF;
//   encodeJob     the pieces cleaned and compressed (pure, any thread);
//   EncodeLedger  the records' sizes in order, and at the end the layout
//                 that goes before them.
// BookEncoder runs them on the caller's thread and writes the database
// at the end, when the record list can be made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bookmarks/bookmark_maker.h"
#include "engine/book.h"
#include "format/layout.h"
#include "format/plan.h"
#include "text/charset_choice.h"
#include "text/text_transform.h"

namespace quillon {

struct EncodeSettings {
  bool compress = true;
  bool binary = false;          // no line-end or control-byte handling
  std::int16_t category = 0;    // only its low four bits are stored
  TextOptions text;             // utf8 (with the set), unwrap
  std::uint64_t maxOutput = 0;  // the most bytes of database; 0: the format's limits
  bool ztxt = false;            // a zTXT database (palm/ztxt.h) instead of an e-text
  BookmarkRules bookmarks;      // the bookmarks to write after the text
};

// How much text a transform may bring in before it is refused: four
// times what a database holds, as a character of four bytes in UTF-8
// becomes one byte of the handheld's set.
inline constexpr std::uint64_t kMaxRawText = 4 * (kMaxTextSize + 1);

// The wrap width of --unwrap, from the first kBytes of the text.
class WidthSample {
 public:
  static constexpr std::uint64_t kBytes = 4 << 20;
  // Takes what it wants of in[0, n); false once it has all it wants.
  bool feed(const std::uint8_t* in, std::size_t n);
  std::uint32_t width() const { return estimator_.width(); }

 private:
  WrapWidthEstimator estimator_;
  std::uint64_t fed_ = 0;
};

// The text transforms, with the refusal of a text that is not UTF-8.
class StoredText {
 public:
  explicit StoredText(const TextOptions& options) : transform_(options) {}
  // Appends the stored text of in[0, n) to out; notUtf8 once the text is
  // found not to be (the sink hears where).
  BookStatus feed(const std::uint8_t* in, std::size_t n, std::vector<std::uint8_t>& out,
                  BookSink& sink);
  BookStatus finish(std::vector<std::uint8_t>& out, BookSink& sink);
  std::uint64_t unmappedCount() const { return transform_.unmappedCount(); }
  std::uint64_t firstUnmappedLine() const { return transform_.firstUnmappedLine(); }
  const CodePointTally& codePointTally() const { return transform_.codePointTally(); }

 private:
  BookStatus checked(BookSink& sink);
  TextTransform transform_;
};

inline constexpr std::size_t kEncodeJobRecords = 8;

// One job: up to kEncodeJobRecords pieces of the text, kept
// kTextRecordSize bytes apart, and the records made of them, one after the
// other as they are written: over the text they were made from, as long
// as each ends before the next piece begins (text compresses, so nearly
// always), and from the first that does not on in a spill block.
struct EncodeJob {
  struct Note {
    std::size_t readLength = 0;    // bytes of text for the record
    bool lfFollows = false;        // the next piece of the text begins with LF
    std::size_t textLength = 0;    // bytes of text the record holds
    std::size_t storedLength = 0;  // bytes of the record as written
  };
  std::unique_ptr<std::uint8_t[]> text;
  std::unique_ptr<std::uint8_t[]> spill;
  std::size_t capacity = 0;  // records
  Note notes[kEncodeJobRecords];
  std::size_t count = 0;
  std::size_t overText = 0;  // bytes of records over the text
  std::size_t spilled = 0;   // bytes of records in the spill block
};

bool allocateEncodeJob(EncodeJob& job, std::size_t records);

// The first `got` bytes of job.text as pieces of kTextRecordSize; next is
// the byte after them (-1 at the end of the text).
void cutRecords(const EncodeSettings& settings, EncodeJob& job, std::size_t got, int next);

// Cleans and compresses a job's pieces.
void encodeJob(const EncodeSettings& settings, EncodeJob& job);

// The story name as stored (in the set under utf8, cut to 31 bytes), and
// what the user should hear of it.
struct StoryName {
  std::vector<std::uint8_t> bytes;  // before the cut
  std::string shown;                // as stored, in UTF-8 under utf8
  bool cut = false;
};
StoryName storyNameOf(std::string_view name, const TextOptions& text, BookSink& sink);

// The records' sizes, in order, and at the end the plan of the database
// with the real offsets.
class EncodeLedger {
 public:
  explicit EncodeLedger(const EncodeSettings& settings) : settings_(settings) {}
  void add(const EncodeJob& job);
  std::size_t records() const { return lengths_.size(); }
  std::uint64_t storedBytes() const { return stored_; }
  // The plan of a text of textSize bytes (before the clean-up) named name,
  // once every record is in: the real offsets, and record 0's text length
  // (the bytes the records hold once cleaned, or with -b the bytes read).
  // bookmarks: the bookmark records that follow the text records.
  EncodePlan plan(std::uint64_t textSize, const StoryName& name, std::size_t bookmarks = 0) const;

 private:
  const EncodeSettings& settings_;
  std::vector<std::uint32_t> lengths_;
  std::uint64_t stored_ = 0;
  std::uint64_t textLength_ = 0;
  std::uint64_t bytesRead_ = 0;
};

// After the records: what the user should hear of the characters the set
// lacked. Fills the report's figures and its suggestion.
void reportUnmapped(std::uint64_t count, std::uint64_t firstLine, const CodePointTally& tally,
                    const TextOptions& options, BookSink& sink, BookReport& report);

// The refusal of a text too large for a database (size: of the stored
// text, or the most read when atLeast).
BookStatus refuseTooLarge(bool atLeast, std::uint64_t size, BookSink& sink);

// On the caller's thread: push the text, then finish, which writes the
// database to the sink.
class BookEncoder {
 public:
  BookEncoder(const EncodeSettings& settings, std::string_view name);
  // The text's size, where it is known before the bytes are in.
  void expectSize(std::uint64_t size) { expected_ = size; }
  BookStatus push(const std::uint8_t* bytes, std::size_t n, BookSink& sink);
  BookStatus finish(BookSink& sink, BookReport& report);

 private:
  BookStatus start(BookSink& sink);
  BookStatus take(const std::uint8_t* bytes, std::size_t n, BookSink& sink);
  BookStatus store(bool final, BookSink& sink);
  std::size_t encodeFrom(const std::uint8_t* text, std::size_t n, bool final, BookSink& sink);
  BookStatus checkOutput(BookSink& sink);

  EncodeSettings settings_;
  std::string name_;
  std::uint64_t expected_ = 0;
  bool started_ = false;
  BookStatus status_ = BookStatus::ok;
  // The raw text while the wrap width is found.
  std::unique_ptr<WidthSample> sample_;
  std::vector<std::uint8_t> sampled_;
  std::unique_ptr<StoredText> stored_;
  std::vector<std::uint8_t> pending_;   // stored text not yet in records
  std::vector<std::uint8_t> ztxtText_;  // ztxt: the whole stored text, cleaned at the end
  BookStatus finishZtxt(BookSink& sink, BookReport& report);
  std::uint64_t raw_ = 0;
  std::uint64_t textSize_ = 0;  // stored text so far
  EncodeJob job_;
  EncodeLedger ledger_;
  StoryName storyName_;
  std::vector<std::uint8_t> records_;  // the records made so far, in order
  // The bookmarks, when asked for: fed the text as given and as stored.
  std::unique_ptr<BookmarkMaker> bookmarks_;
  std::vector<std::uint8_t> cleaned_;
  void storeText(const EncodeJob& job);
};

}  // namespace quillon
