// The messages of a run that fails, each with the status it ends with.
#pragma once

#include "database/status.h"

namespace quillon {

// "<path>: read failed: <reason>", status 4.
ExitStatus readFailed(const char* path, int error);
// "<path>: write failed: <reason>", status 4.
ExitStatus writeFailed(const char* path, int error);
// "out of memory", status 4.
ExitStatus outOfMemory();

}  // namespace quillon
