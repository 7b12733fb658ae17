// The messages of a run that fails, each with the status it ends with.
#pragma once

#include "io/files.h"
#include "io/status.h"

namespace quillon {

// A file that cannot be opened: the run's own message, then a line with
// the path and the system's reason ("missing.txt: No such file or
// directory"); status 2.
ExitStatus openFailed(const char* message, const char* path, int error);
// "<path>: read failed: <reason>", status 4.
ExitStatus readFailed(const char* path, int error);
// "<path>: write failed: <reason>", status 4.
ExitStatus writeFailed(const char* path, int error);
// A failure of the temporary folder, named by TMPDIR and its path: as
// openFailed (with message) when the file could not be made, as
// writeFailed when it could not be written.
ExitStatus temporaryFailed(const char* message, TemporaryFault fault, int error);
// Opens the text a -d run writes (to be appended to, committed at the
// end): success, or the open failure said and its status.
ExitStatus openTextOutput(OutputFile& text, const char* textPath);
// "out of memory", status 4.
ExitStatus outOfMemory();

}  // namespace quillon
