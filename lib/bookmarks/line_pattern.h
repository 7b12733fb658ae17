// --bookmark-lines: a bookmark on every line of the stored text that a
// regular expression (PCRE2) matches, named by its first capture group
// where the expression has one and it took part, else by the line.
//
// No expression and no text can make a run hang: each line is matched
// under a match limit and a depth limit, and a line counts its first
// kLineMost bytes. A match that reaches a limit ends the search with a
// message that says so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bookmarks/bookmark.h"
#include "text/charset.h"

namespace quillon {

struct LinePatternFault {
  std::string message;     // the library's words; empty when none
  std::size_t offset = 0;  // in the expression as given, from 0
};

class LinePattern {
 public:
  // The expression, UTF-8 under a set (its letters then match the set's
  // bytes of the stored text; one the set lacks is a fault), else bytes
  // matched as they are. Null with the fault on a bad expression.
  static std::unique_ptr<LinePattern> compile(std::string_view expression, const Charset* set,
                                              LinePatternFault& fault);
  ~LinePattern();
  LinePattern(const LinePattern&) = delete;
  LinePattern& operator=(const LinePattern&) = delete;

  // The stored text in order, as ChapterFinder takes it.
  void feed(const std::uint8_t* text, std::size_t n, std::uint32_t offset);
  // The end of the text: the bookmarks, in order, at most room of them;
  // how many more matched is leftOut().
  std::vector<Bookmark> finish(std::size_t room);

  // Pure, for any thread: the lines of text[0, n) that match (each ends at
  // an LF but the last, which ends at n), at most room of them added to
  // marks; matched counts them all. On a limit: false, with the line (from
  // 1 in text) in failureLine and the library's words in failure.
  struct Stretch {
    std::vector<Bookmark> marks;
    std::size_t matched = 0;
    std::size_t lines = 0;        // lines of the stretch
    std::size_t failureLine = 0;  // 0: none
    std::string failure;
  };
  void matchLines(const std::uint8_t* text, std::size_t n, std::uint32_t offset, std::size_t room,
                  Stretch& out) const;
  // The words of a search that gave up on a line.
  static std::string gaveUp(std::uint64_t line, const std::string& words);

  // The search stopped at a limit: the message (for the line it names),
  // else empty.
  const std::string& failure() const { return failure_; }
  std::size_t leftOut() const { return leftOut_; }
  std::size_t matched() const { return matched_; }

  static constexpr std::size_t kLineMost = 64 * 1024;
  static constexpr std::uint32_t kMatchLimit = 1000000;
  static constexpr std::uint32_t kDepthLimit = 10000;
  static constexpr std::size_t kHeapLimitKiB = 64 * 1024;

 private:
  struct Code;
  explicit LinePattern(std::unique_ptr<Code> code, const Charset* set);
  void endLine();
  // The bookmark of a line that matched with r groups set.
  Bookmark markOf(const char* line, std::size_t length, int r, const void* data) const;

  std::unique_ptr<Code> code_;
  const Charset* set_;
  std::string line_;
  std::uint32_t lineStart_ = 0;
  bool lineOpen_ = false;
  std::uint64_t lineNumber_ = 0;
  std::uint32_t end_ = 0;
  std::size_t room_ = kMostRecords;
  std::vector<Bookmark> marks_;
  std::size_t matched_ = 0;
  std::size_t leftOut_ = 0;
  std::string failure_;
};

}  // namespace quillon
