// One stretch of a text being bookmarked, as the records will store it:
// the clean-up made, then the lines the chapter finder and the pattern
// want. Pure, for any thread; the stretches are weighed in order later.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bookmarks/bookmark_maker.h"
#include "bookmarks/chapters.h"
#include "bookmarks/line_pattern.h"

namespace quillon {

// text[0, n), the transformed text, ends at a line end (or the text's
// end), so that no CR LF pair is split; continues: its first byte goes on
// a line of the stretch before. binary: -b, the bytes stored as they are.
// room: the most matches worth keeping.
void markStretch(const std::uint8_t* text, std::size_t n, bool continues, bool binary,
                 const TextOptions& transform, const ChapterWords& words, BookmarkMaker& maker,
                 std::size_t room, std::vector<std::uint8_t>& cleaned, LineDigest& digest,
                 LinePattern::Stretch& matches);

}  // namespace quillon
