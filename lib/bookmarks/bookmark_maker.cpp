/*
 * Gathers the bookmarks of one run from its chapters, line pattern and list, and settles them into
 * a single set. The line expression is checked in create, before there is any text; start then
 * fixes the character set and builds the helper for each rule asked for. The text as given and the
 * text as stored are fed in order, and finish merges what was found, turns the list's offsets into
 * stored ones and tidies the whole.
 */
#include "bookmarks/bookmark_maker.h"

#include <cstdio>

namespace quillon {

std::unique_ptr<BookmarkMaker> BookmarkMaker::create(const BookmarkRules& rules,
                                                     LinePatternFault& fault) {
  std::unique_ptr<BookmarkMaker> maker(new BookmarkMaker(rules));
  if (rules.lines) {
    // The set is known at start(); the expression is checked here against
    // the default, and compiled again for the run's set there.
    maker->pattern_ = LinePattern::compile(rules.expression, nullptr, fault);
    if (!maker->pattern_) return nullptr;
  }
  return maker;
}

void BookmarkMaker::start(const TextOptions& transform, bool binary) {
  set_ = bookmarkSetOf(transform);
  if (rules_.chapters) finder_ = std::make_unique<ChapterFinder>(set_);
  if (rules_.lines && set_) {
    LinePatternFault fault;
    // This replaces the pattern made in create. If it does not compile, pattern_ is null and
    // stored feeds no pattern; the fault waits in failure_ until finish returns false.
    pattern_ = LinePattern::compile(rules_.expression, set_, fault);
    if (!pattern_) failure_ = "--bookmark-lines: " + fault.message;
  }
  if (rules_.list) {
    std::vector<std::uint64_t> offsets;
    offsets.reserve(rules_.listed.size());
    // The offsets stay in the order of the list, since finish pairs mapper_->stored()[k] with
    // rules_.listed[k].
    for (const ListedBookmark& b : rules_.listed) offsets.push_back(b.offset);
    mapper_ = std::make_unique<OffsetMapper>(transform, !binary, std::move(offsets));
  }
}

void BookmarkMaker::given(const std::uint8_t* raw, std::size_t n) {
  if (mapper_) mapper_->feed(raw, n);
}

void BookmarkMaker::stored(const std::uint8_t* text, std::size_t n) {
  // offset_ is still the offset of this piece's first byte here, so it moves on only after both
  // searches are fed.
  if (finder_) finder_->feed(text, n, offset_);
  if (pattern_) pattern_->feed(text, n, offset_);
  offset_ += static_cast<std::uint32_t>(n);
}

void BookmarkMaker::add(std::vector<Bookmark>&& marks, std::size_t leftOut) {
  found_.insert(found_.end(), std::make_move_iterator(marks.begin()),
                std::make_move_iterator(marks.end()));
  patternLeftOut_ += leftOut;
}

bool BookmarkMaker::finish(std::size_t textRecords, std::vector<Bookmark>& marks,
                           std::string& messages) {
  const std::size_t room = bookmarkRoom(textRecords);
  marks = std::move(found_);
  char line[240];
  if (finder_) {
    std::vector<Bookmark> chapters = finder_->finish(room);
    marks.insert(marks.end(), chapters.begin(), chapters.end());
    if (chapters.empty()) messages += "--bookmarks: no chapter heading found\n";
  }
  if (pattern_) {
    std::vector<Bookmark> lines = pattern_->finish(room);
    if (!pattern_->failure().empty() && failure_.empty()) failure_ = pattern_->failure();
    patternLeftOut_ += pattern_->leftOut();
    marks.insert(marks.end(), lines.begin(), lines.end());
  }
  // One failure, from start, fail or the pattern, drops the chapters and the bookmarks added as
  // well.
  if (!failure_.empty()) {
    marks.clear();
    return false;
  }
  if (mapper_) {
    mapper_->finish();
    std::size_t past = 0;
    std::size_t firstPast = 0;
    for (std::size_t k = 0; k < rules_.listed.size(); ++k) {
      // offset_ must be the full stored length by now. Where the text bypassed stored and
      // storedLength was not called, it is 0 and every listed bookmark counts as past the end.
      const ListedBookmark& b = rules_.listed[k];
      // An offset at or past the end of the text has no byte to mark.
      if (b.offset >= mapper_->rawSize() || mapper_->stored()[k] >= offset_) {
        if (past++ == 0) firstPast = b.line;
        continue;
      }
      Bookmark mark;
      mark.offset = static_cast<std::uint32_t>(mapper_->stored()[k]);
      TextOptions names;
      names.utf8 = set_ != nullptr;
      names.charset = set_;
      mark.name = storedBookmarkName(b.name, names);
      if (mark.name.empty()) mark.name.assign(1, '~');
      marks.push_back(std::move(mark));
    }
    if (past != 0) {
      std::snprintf(line, sizeof line,
                    "%zu bookmark%s of the list lie past the end of the text and were left out "
                    "(the first on line %zu)\n",
                    past, past == 1 ? "" : "s", firstPast);
      messages += line;
    }
  }
  BookmarkTidy tidy = tidyBookmarks(marks, room, set_);
  tidy.leftOut += patternLeftOut_;
  messages += tidyMessages(tidy);
  return true;
}

}  // namespace quillon
