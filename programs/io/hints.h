// Advice a person may take or leave: always on standard error, each line
// beginning with "hint: ", never on standard output, none under --quiet.
#pragma once

#include "io/console.h"
#include "io/files.h"
#include "text/charset_choice.h"

namespace quillon {

// No hints from now on.
void silenceHints();
// Whether hints are shown: advice that costs work to find is found only then.
bool hintsShown();

// One line of advice: "hint: " and the formatted text, then a line feed.
QUILLON_PRINTF_FORMAT void hint(const char* format, ...);

// How a path is named in a hint: "standard input" or "standard output"
// for "-", the path otherwise.
const char* hintName(const char* path, bool input);

// The set that loses fewer of the text's characters than inUse, as
// suggestCharset picks it; nothing when none does.
void hintSetThatLosesFewer(const CodePointTally& text, const Charset& inUse);

// After -d refused a file: when it is no Palm database and its start reads
// as a text, that it becomes a database without -d.
void hintIfTextGivenToDecode(InputFile& file);

// 1234567 as "1,234,567".
const char* groupedNumber(unsigned long long n, char (&buffer)[32]);

}  // namespace quillon
