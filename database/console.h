// Everything the program says goes to standard output: the banner, usage,
// progress lines (each begins with a carriage return so that it overwrites
// the previous one), warnings and problems.
#pragma once

namespace quillon {

// printf-style, exactly the bytes of the format.
[[gnu::format(printf, 1, 2)]] void say(const char* format, ...);

// A one-line problem report: starts on a line of its own (after a line feed
// when the cursor is not at the start of a line) and ends with a line feed.
[[gnu::format(printf, 1, 2)]] void sayProblem(const char* format, ...);

}  // namespace quillon
