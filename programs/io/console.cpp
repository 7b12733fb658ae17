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

namespace {

// Appends the decimal digits of v at out; returns the new end.
char* appendNumber(char* out, int v) {
  unsigned u = v < 0 ? 0u - static_cast<unsigned>(v) : static_cast<unsigned>(v);
  if (v < 0) *out++ = '-';
  char digits[16];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  while (n != 0) *out++ = digits[--n];
  return out;
}

}  // namespace

void sayRecordOf(const char* lead, int k, int n) {
  if (progressSilenced) return;
  const std::size_t length = std::strlen(lead);
  char line[320];
  if (length > sizeof line - 64) {
    say("%srecord %d of %d", lead, k, n);
    return;
  }
  std::memcpy(line, lead, length);
  char* end = line + length;
  std::memcpy(end, "record ", 7);
  end = appendNumber(end + 7, k);
  std::memcpy(end, " of ", 4);
  end = appendNumber(end + 4, n);
  std::fwrite(line, 1, static_cast<std::size_t>(end - line), messageStream());
  atLineStart = false;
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

}  // namespace quillon
