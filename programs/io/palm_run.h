// The runs of the other Palm books (zTXT, eReader, Mobipocket).
#pragma once

#include "engine/decoder.h"
#include "format/identify.h"
#include "io/files.h"
#include "io/runs.h"

namespace quillon {

// Whether the identity names a book the library reads whole (palm/palm_book.h).
bool isPalmBook(const DatabaseIdentity& identity);
// Whether the database goes to the library's whole-book readers
// (engine/palm_route.h); false also when it cannot be read.
bool routedAsPalmBook(InputFile& database);

// --info of such a book: what its headers say and what reading it finds.
ExitStatus describePalmBookFile(InputFile& file, const char* path,
                                const DatabaseIdentity& identity);

// -d of such a book through the engine's reader of it: its text, with the
// e-text run's line ends, and its messages as the library gives them.
// bookmarkList: --bookmark-list=FILE, the book's bookmarks written to it
// (empty: none).
ExitStatus decodePalmBookFile(InputFile& database, const char* databasePath, const char* textPath,
                              const DecodeSettings& settings, const std::string& bookmarkList);

// --ztxt: the text to a zTXT database in random-access mode.
ExitStatus encodeZtxtFile(const char* textPath, const char* databasePath, const char* storyName,
                          const RunOptions& options);

}  // namespace quillon
