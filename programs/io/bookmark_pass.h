// The bookmarks of a text being written, found before its records are:
// the record list, which comes first in the database, must count them. A
// pass of its own over the text, in stretches that end at line ends,
// cleaned, digested and matched on several cores, weighed in order.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "bookmarks/bookmark_maker.h"
#include "io/files.h"
#include "io/status.h"
#include "text/text_transform.h"

namespace quillon {

// Reads raw from its start and leaves it there. transform as the run's
// (the wrap width found); binary: -b. On success, marks holds the
// bookmarks and messages what the run says of them (lines ending in LF);
// a search that gave up is status 1 with its message said.
ExitStatus findBookmarks(InputFile& raw, const char* textPath, const TextOptions& transform,
                         bool binary, BookmarkMaker& maker, std::size_t textRecords,
                         std::vector<Bookmark>& marks, std::string& messages);

}  // namespace quillon
