// What every conversion of a book shares: its outcome, what it reports,
// and the receiver of what it says and makes. The engine words every
// message of the format once; the program lays each out by its kind, the
// library collects them as lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bookmarks/bookmark.h"

namespace quillon {

enum class BookStatus {
  ok,
  notUtf8,      // encoding under utf8: the text is not UTF-8
  tooLarge,     // the text or the database is larger than the format (or the caller) allows
  notDatabase,  // not an e-text database, or its index is unsound
  truncated,    // the database is cut short; the text holds what it has
  damaged,      // records are damaged; the text holds what could be decoded
  encrypted,    // the text is encrypted (DRM)
  noMemory,
  stopped,     // the receiver of the output stopped the conversion
  badPattern,  // the expression of the bookmark lines is bad, or gave up on a line
};

// How a message stands among the others: the program prints each kind in
// its own way (the words are the same everywhere).
enum class MessageKind {
  refusal,   // the line that refuses a file, printed as it is
  reason,    // why, on a line of its own after the refusal
  identity,  // what the file is, after its path, on a line of its own
  warning,   // on a new line, before the next progress line
  note,      // on a line of its own
  problem,   // a problem with the file: after its path, on a line of its own
  general,   // a problem of the whole text, on a line of its own without a path
  name,      // the story name as stored, on a line that the saving line began
};

// The figures of a conversion, as a report gives them.
struct BookReport {
  std::string messages;          // every message, a line each, each ending in LF
  std::string name;              // the stored name as shown
  std::string suggestedCharset;  // encoding: a set that would lose fewer characters, or ""
  std::size_t records = 0;
  std::size_t recordsDecoded = 0;
  std::size_t textLength = 0;
  std::uint64_t unmapped = 0;
  std::uint64_t firstUnmappedLine = 0;
  std::size_t recordsLeftOut = 0;
  std::size_t damagedRecords = 0;
  std::vector<std::size_t> damagedList;  // the first ten damaged, by the database's index
  std::size_t cutRecord = 0;             // the database's own index of the record a cut ends in
  bool cutBefore = false;
  bool nameCut = false;
  int version = 0;
  bool unknownVersion = false;
  // The database's bookmarks: those written (offsets in the text as
  // stored), or those read (offsets in the text as given back); names as
  // stored.
  std::vector<Bookmark> bookmarks;
};

// Where a conversion sends what it says and makes, in order.
class BookSink {
 public:
  virtual ~BookSink() = default;
  virtual void message(MessageKind kind, std::string_view text) = 0;
  // Bytes of the output; false stops the conversion (status stopped).
  virtual bool write(const std::uint8_t* bytes, std::size_t n) = 0;
  // Decoding with keepStored: the decoded bytes as the records store them,
  // in order, before the line ends are restored.
  virtual void storedText(const std::uint8_t* bytes, std::size_t n) {
    (void)bytes;
    (void)n;
  }
  // Text record `record` (from 0) of `of` is done: its progress line.
  virtual void recordDone(std::size_t record, std::size_t of) {
    (void)record;
    (void)of;
  }
};

}  // namespace quillon
