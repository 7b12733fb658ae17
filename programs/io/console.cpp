#include "io/console.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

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

void sayV(const char* format, std::va_list args) {
  std::FILE* out = messageStream();
  char small[512];
  std::va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n <= 0) return;
  if (static_cast<std::size_t>(n) < sizeof small) {
    std::fwrite(small, 1, static_cast<std::size_t>(n), out);
    atLineStart = small[n - 1] == '\n';
    return;
  }
  // Long paths or names: print directly; the last byte is the format's own
  // unless it ends in a conversion, which only matters for line tracking.
  std::vfprintf(out, format, args);
  std::size_t length = std::strlen(format);
  atLineStart = length != 0 && format[length - 1] == '\n';
}

}  // namespace

void sendMessagesToStandardError() { messageStream() = stderr; }

void silenceProgress() { progressSilenced = true; }

void say(const char* format, ...) {
  if (progressSilenced) return;
  std::va_list args;
  va_start(args, format);
  sayV(format, args);
  va_end(args);
}

void warn(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  sayV(format, args);
  va_end(args);
}

void sayProblem(const char* format, ...) {
  if (!atLineStart) warn("\n");
  std::va_list args;
  va_start(args, format);
  sayV(format, args);
  va_end(args);
  warn("\n");
}

bool closeMessageLineForAdvice() {
  std::FILE* out = messageStream();
  std::fflush(out);
  if (atLineStart) return false;
  if (out == stdout) return true;
  std::fputc('\n', out);
  atLineStart = true;
  return false;
}

}  // namespace quillon
