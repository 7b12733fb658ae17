// Everything the program says goes to one stream: standard output, or
// standard error when standard output carries the data. Progress lines
// begin with a carriage return so that each overwrites the previous one;
// on a terminal one that would overwrite a warning starts on the next
// line instead. Any thread may call these: each message is written whole,
// in the order the calls take the console.
#pragma once

// On Windows GCC's "printf" means the system library's formats; the
// messages use C99's (%zu, %llu), which mingw's C++ stdio provides.
#if defined(__MINGW32__)
#define QUILLON_PRINTF_FORMAT [[gnu::format(gnu_printf, 1, 2)]]
#else
#define QUILLON_PRINTF_FORMAT [[gnu::format(printf, 1, 2)]]
#endif

namespace quillon {

// Messages go to standard error from now on.
void sendMessagesToStandardError();
// Progress (the banner, the progress lines, the ratio report) is left out
// from now on; warnings and problems still appear.
void silenceProgress();

// printf-style progress, exactly the bytes of the format.
QUILLON_PRINTF_FORMAT void say(const char* format, ...);

// The progress line of a record: lead, then "record <k> of <n>", the bytes
// say("%srecord %d of %d", lead, k, n) gives, formatted without printf:
// runs print one for every record.
void sayRecordOf(const char* lead, int k, int n);

// printf-style, exactly the bytes of the format, shown even when progress
// is silenced: usage, warnings.
QUILLON_PRINTF_FORMAT void warn(const char* format, ...);

// A one-line problem report, shown even when progress is silenced: starts
// on a line of its own (after a line feed when the cursor is not at the
// start of a line) and ends with a line feed.
QUILLON_PRINTF_FORMAT void sayProblem(const char* format, ...);

// After the run: on a terminal, the last line (a progress line, a
// warning) ends with a line end, so that the shell's prompt does not land
// on it. Elsewhere the bytes stay as they were written.
void endMessages();

// Before a line of advice on standard error: the messages so far are
// flushed, and a message line left open on standard error is ended there.
// Returns whether a message line is still open on standard output.
bool closeMessageLineForAdvice();

}  // namespace quillon
