// --bookmark-list: bookmarks as lines of text, one a line, OFFSET<TAB>NAME.
// Writing a database, OFFSET counts bytes of the text file as given and
// NAME is in the text's own encoding (UTF-8 under --utf8 or --charset);
// with -d, OFFSET counts bytes of the text as written (after the line ends
// are restored, --lf, --utf8), so that the text and the list written by
// -d give back the same database.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bookmarks/bookmark.h"
#include "text/text_transform.h"

namespace quillon {

struct ListedBookmark {
  std::uint64_t offset = 0;  // in the text as given
  std::string name;          // as given
  std::size_t line = 0;      // of the list, from 1
};

// The lines of a list. A line ends at LF (a CR before it is dropped); a
// last line without LF counts; empty lines are passed over. Each other
// line is decimal digits (at most 12), one tab, and a name of at least
// one byte. On a bad line: false, with its number in badLine.
bool parseBookmarkList(std::string_view list, std::vector<ListedBookmark>& marks,
                       std::size_t& badLine);

// A name as given, as stored: in the set under transform.utf8 (as the
// story name is), then cut and folded as every bookmark name is.
std::string storedBookmarkName(std::string_view name, const TextOptions& transform);

// The line of a list for a bookmark: offset, tab, the name (in UTF-8 from
// set, where given), LF.
void appendListLine(std::string& out, std::uint64_t offset, const Bookmark& mark,
                    const Charset* set);

// Decoding: where stored offsets land in the text as written. The records
// are fed in order; the offsets asked for are sorted (tidyBookmarks sorts
// them). binary: the bytes as stored; lf: --lf; set: --utf8.
class WrittenOffsets {
 public:
  WrittenOffsets(bool binary, bool lf, const Charset* set, std::vector<std::uint32_t> stored);
  void feed(const std::uint8_t* text, std::size_t n);
  // After the last record: the written offset of each stored one.
  const std::vector<std::uint64_t>& finish();
  // The stored bytes fed.
  std::uint64_t storedLength() const { return seen_; }

 private:
  bool binary_, lf_;
  const Charset* set_;
  std::vector<std::uint32_t> stored_;
  std::vector<std::uint64_t> written_;
  std::size_t next_ = 0;
  std::uint64_t seen_ = 0;  // stored bytes fed
  std::uint64_t out_ = 0;   // written bytes for them
  bool crBefore_ = false;   // the last byte fed was CR
};

}  // namespace quillon
