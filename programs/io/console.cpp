#include "io/console.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "io/platform.h"

namespace quillon {

namespace {

// Standard output unless the data goes there.
std::FILE*& messageStream() {
  static std::FILE* stream = stdout;
  return stream;
}
bool progressSilenced = false;

// Whether the last byte written was a line feed (or nothing was written).
bool atLineStart = true;
// Whether the line the cursor is on ends a warning.
bool onWarning = false;

// Whether the messages go to a terminal, where a carriage return moves the
// cursor back over what the line shows. Asked once, at the first message.
bool onTerminal() {
  static const bool terminal = platform::isTerminal(messageStream());
  return terminal;
}

// Writes the message; a message that cannot be written (a reader that
// went away) is dropped, and the run goes on. On a terminal a progress
// line, which begins with a carriage return, starts below a warning
// rather than over it.
void sayV(const char* format, std::va_list args, bool warning) {
  std::FILE* out = messageStream();
  char small[512];
  std::va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n <= 0) return;
  const char first = static_cast<std::size_t>(n) < sizeof small ? small[0] : format[0];
  if (onWarning && first == '\r' && onTerminal()) std::fputc('\n', out);
  if (static_cast<std::size_t>(n) < sizeof small) {
    std::fwrite(small, 1, static_cast<std::size_t>(n), out);
    atLineStart = small[n - 1] == '\n';
  } else {
    // Long paths or names: print directly; the last byte is the format's
    // own unless it ends in a conversion, which only matters for line
    // tracking.
    std::vfprintf(out, format, args);
    std::size_t length = std::strlen(format);
    atLineStart = length != 0 && format[length - 1] == '\n';
  }
  onWarning = warning && !atLineStart;
}

}  // namespace

void sendMessagesToStandardError() { messageStream() = stderr; }

void silenceProgress() { progressSilenced = true; }

void say(const char* format, ...) {
  if (progressSilenced) return;
  std::va_list args;
  va_start(args, format);
  sayV(format, args, false);
  va_end(args);
}

void warn(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  sayV(format, args, true);
  va_end(args);
}

void sayProblem(const char* format, ...) {
  if (!atLineStart) warn("\n");
  std::va_list args;
  va_start(args, format);
  sayV(format, args, true);
  va_end(args);
  warn("\n");
}

void endMessages() {
  if (!atLineStart && onTerminal()) {
    std::fputc('\n', messageStream());
    atLineStart = true;
    onWarning = false;
  }
}

}  // namespace quillon
