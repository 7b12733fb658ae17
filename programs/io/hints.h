// Advice a person may take or leave: always on standard error, each line
// beginning with "hint: ", never on standard output, none under --quiet.
#pragma once

#include "io/console.h"

namespace quillon {

// No hints from now on.
void silenceHints();

// One line of advice: "hint: " and the formatted text, then a line feed.
QUILLON_PRINTF_FORMAT void hint(const char* format, ...);

// How a path is named in a hint: "standard input" or "standard output"
// for "-", the path otherwise.
const char* hintName(const char* path, bool input);

// 1234567 as "1,234,567".
const char* groupedNumber(unsigned long long n, char (&buffer)[32]);

}  // namespace quillon
