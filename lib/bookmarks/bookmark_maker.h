// The bookmarks of a text being written, by the rules asked for: the
// chapters found, the lines of a pattern, a list given. It is fed the text
// as given (for the list's offsets) and the text as stored, in order; at
// the end it gives the bookmarks sorted, named uniquely and within the
// room the record count leaves, and what a run says about them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bookmarks/bookmark.h"
#include "bookmarks/bookmark_list.h"
#include "bookmarks/chapters.h"
#include "bookmarks/line_pattern.h"
#include "bookmarks/offset_map.h"
#include "text/text_transform.h"

namespace quillon {

struct BookmarkRules {
  bool chapters = false;               // --bookmarks
  bool lines = false;                  // --bookmark-lines
  std::string expression;              // its regular expression
  bool list = false;                   // --bookmark-list
  std::vector<ListedBookmark> listed;  // its bookmarks
  bool any() const { return chapters || lines || list; }
};

// The set a bookmark's name is cut in: the set under utf8, else none (a
// text stored as given).
inline const Charset* bookmarkSetOf(const TextOptions& transform) {
  return transform.utf8 ? (transform.charset ? transform.charset : &palmLatin()) : nullptr;
}

class BookmarkMaker {
 public:
  // Null on a bad expression, with the library's words and position.
  static std::unique_ptr<BookmarkMaker> create(const BookmarkRules& rules, LinePatternFault& fault);

  // The transforms as the run uses them (the wrap width found), before
  // the first byte; binary: the text is stored as given.
  void start(const TextOptions& transform, bool binary);
  // The text as given, in order (only a list needs it).
  void given(const std::uint8_t* raw, std::size_t n);
  bool wantsGiven() const { return rules_.list; }
  // The text as stored, in order, from offset 0.
  void stored(const std::uint8_t* text, std::size_t n);

  // For a run that digests and matches the stored text on other threads:
  // the finder and the pattern to feed.
  ChapterFinder* finder() { return finder_.get(); }
  const LinePattern* pattern() const { return pattern_.get(); }
  // Bookmarks found elsewhere, added before finish.
  void add(std::vector<Bookmark>&& marks, std::size_t leftOut);
  // The length of the stored text, where it was not fed through stored().
  void storedLength(std::uint32_t n) { offset_ = n; }
  // A search that stopped at a limit, found elsewhere.
  void fail(const std::string& failure) {
    if (failure_.empty()) failure_ = failure;
  }

  // The end: the bookmarks for a text of textRecords records; the lines a
  // run says of them (each ending in LF) appended to messages. False when
  // the pattern's search gave up (failure() says where): no bookmark is
  // written then.
  bool finish(std::size_t textRecords, std::vector<Bookmark>& marks, std::string& messages);
  const std::string& failure() const { return failure_; }

 private:
  explicit BookmarkMaker(const BookmarkRules& rules) : rules_(rules) {}

  BookmarkRules rules_;
  const Charset* set_ = nullptr;
  std::unique_ptr<ChapterFinder> finder_;
  std::unique_ptr<LinePattern> pattern_;
  std::unique_ptr<OffsetMapper> mapper_;
  std::vector<Bookmark> found_;
  std::size_t patternLeftOut_ = 0;
  std::uint32_t offset_ = 0;  // of the stored text fed so far
  std::string failure_;
};

}  // namespace quillon
