// What a database file is, read from its header, its record list and the
// start of its record 0.
#pragma once

#include <cstdint>
#include <vector>

#include "bookmarks/bookmark.h"
#include "format/identify.h"
#include "format/index.h"
#include "io/files.h"

namespace quillon {

// False when the file cannot be read (database.error() says why).
bool identifyFile(InputFile& database, DatabaseIdentity& identity);

// The records after the text that are bookmarks (20 bytes, a sane name, an
// offset below textLength), sorted by offset; false on a read error.
bool readBookmarkRecords(InputFile& database, const DatabaseIndex& index, const RecordPlan& plan,
                         std::uint64_t textLength, std::vector<Bookmark>& marks);

}  // namespace quillon
