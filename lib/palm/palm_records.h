// The shared parts of the three readers: a database's records found as
// spans of the file, the text built in the caller's mode and bounded, and
// the messages.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "palm/palm_book.h"
#include "text/charset.h"

namespace quillon {

struct PalmRecords {
  std::array<char, 4> type{};
  std::array<char, 4> creator{};
  std::string name;  // fit for a terminal
  // Record k's bytes: from its offset to the next record's, the last to the
  // end of the file. A record whose offset lies past the end is left out.
  std::vector<std::span<const std::uint8_t>> records;
  std::size_t listed = 0;  // records the header counts
  bool cut = false;        // records were left out: the file ends early
};

// False when the bytes hold no sound header and record list (shorter than a
// header, the list past the end, or offsets that run backwards).
bool readPalmRecords(std::span<const std::uint8_t> database, PalmRecords& records);

// Appends a line (a line feed is added) to messages.
void addMessage(std::string& messages, const char* format, ...)
#if defined(__MINGW32__)
    __attribute__((format(gnu_printf, 2, 3)))
#elif defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// The text of a book as it is read: bytes of the book's set or code points,
// written in the caller's mode, never past the limit.
class PalmText {
 public:
  // set: the book's set, nullptr when the book is UTF-8.
  PalmText(const Charset* set, bool utf8, std::size_t limit);

  // Bytes as the book stores them.
  void addBytes(const std::uint8_t* p, std::size_t n);
  void addByte(std::uint8_t b) { addBytes(&b, 1); }
  // One character; in the bytes of a set that lacks it, '?'.
  void addCodePoint(char32_t c);
  // A line feed unless the text is empty or already ends a line.
  void endLine();
  // endLine, then one empty line unless there is one.
  void endParagraph();

  std::uint64_t size() const { return out_.size(); }
  void reserve(std::size_t n) { out_.reserve(std::min(n, limit_)); }
  bool full() const { return full_; }
  bool endsLine() const { return out_.empty() || out_.back() == '\n'; }
  std::vector<std::uint8_t>& bytes() { return out_; }
  // The text from byte `from` on, as UTF-8, trimmed of white space: for
  // a bookmark's name.
  std::string nameFrom(std::uint64_t from) const;

 private:
  void put(const std::uint8_t* p, std::size_t n);

  const Charset* set_;
  bool utf8_;
  std::size_t limit_;
  bool full_ = false;
  std::vector<std::uint8_t> out_;
};

// The limit of the options.
std::size_t palmLimit(const PalmReadOptions& options);

// windows-1252, the set of eReader and most Mobipocket books.
const Charset& windows1252();

// The UTF-8 of bytes in a set (nullptr: already UTF-8), for bookmark names.
std::string setBytesToUtf8(const Charset* set, const std::uint8_t* p, std::size_t n);

// The status of a text that filled its limit, with its message.
PalmStatus sayTooLarge(PalmBook& book, std::size_t limit);

// The worse of two statuses (encrypted and unreadable outrank the others).
PalmStatus worse(PalmStatus a, PalmStatus b);

}  // namespace quillon
