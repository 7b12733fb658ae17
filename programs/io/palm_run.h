// The runs of the other Palm books (zTXT, eReader, Mobipocket).
#pragma once

#include "format/identify.h"
#include "io/files.h"
#include "io/runs.h"

namespace quillon {

// Whether the identity names a book the library reads whole (palm/palm_book.h).
bool isPalmBook(const DatabaseIdentity& identity);
// Whether the file (not a pipe) is such a book.
bool isPalmBookFile(const char* path);

// --info of such a book: what its headers say and what reading it finds.
ExitStatus describePalmBookFile(InputFile& file, const char* path, const DatabaseIdentity& identity);

// -d of such a book: its text, with the e-text run's line ends.
ExitStatus decodePalmBookFile(const char* databasePath, const char* textPath, const RunOptions& options);

// --ztxt: the text to a zTXT database in random-access mode.
ExitStatus encodeZtxtFile(const char* textPath, const char* databasePath, const char* storyName,
                          const RunOptions& options);

}  // namespace quillon
