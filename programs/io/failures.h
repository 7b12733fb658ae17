// The messages of a run that fails, each with the status it ends with.
#pragma once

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
// "out of memory", status 4.
ExitStatus outOfMemory();

}  // namespace quillon
