// What the program says about itself: the short usage printed when the
// arguments do not make a run, the full text of --help, and --version.
#pragma once

namespace quillon {

// Seven strings, each beginning with a line feed, the last without one at
// its end; the form scripts have long matched, so it stays as it is.
extern const char* const kUsageLines[7];

// The text of --help: every switch, long option and file convention.
extern const char kHelpText[];

// "quillon X.Y.Z\n", the project's version.
extern const char kVersionLine[];

}  // namespace quillon
