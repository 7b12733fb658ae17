/*
 * Cleans one stretch into the caller's buffer, then runs the chapter digest and the line pattern
 * over that cleaned copy.
 */
#include "bookmarks/stretch.h"

#include <algorithm>

#include "record/text.h"

namespace quillon {

void markStretch(const std::uint8_t* text, std::size_t n, bool continues, bool binary,
                 const TextOptions& transform, const ChapterWords& words, BookmarkMaker& maker,
                 std::size_t room, std::vector<std::uint8_t>& cleaned, LineDigest& digest,
                 LinePattern::Stretch& matches) {
  // Both branches write through this buffer, so it needs its size first; the clean-up's returned
  // length then trims it.
  cleaned.resize(n);
  if (binary) {
    std::copy(text, text + n, cleaned.begin());
  } else {
    cleaned.resize(cleanTextBlock(text, n, cleaned.data(), false));
  }
  // The lines as one piece: the last LF ends the last line.
  std::size_t m = cleaned.size();
  // Only m shrinks; cleaned keeps its LF for the caller.
  if (m > 0 && cleaned[m - 1] == '\n') --m;
  digest.lines.clear();
  if (maker.finder()) {
    digestLines(words, bookmarkSetOf(transform), cleaned.data(), m, 0, continues, digest);
  }
  // Cleared even without a pattern, so a reused object keeps no earlier matches.
  matches = LinePattern::Stretch();
  if (maker.pattern() && !cleaned.empty()) {
    // A lone LF gives m = 0 yet still gets here, as one empty line.
    maker.pattern()->matchLines(cleaned.data(), m, 0, room, matches);
  }
}

}  // namespace quillon
