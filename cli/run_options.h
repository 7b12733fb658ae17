// The switch scan: leading arguments that begin with '-' or '\' are
// switches, told apart by their second character only.
#pragma once

#include "database/runs.h"

namespace quillon {

struct ParsedCommandLine {
  RunOptions options;
  int firstPositional = 1;  // index into argv of the first file or name argument
};

// argv[0] is the program; the scan starts at argv[1].
ParsedCommandLine parseCommandLine(int argc, const char* const* argv);

// The category number of "-c#": read as atoi reads it, from the third
// character on. Out-of-range values wrap as the C library's conversion
// does instead of being undefined.
std::int16_t parseCategory(const char* digits);

}  // namespace quillon
