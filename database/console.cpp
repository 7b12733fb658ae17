#include "database/console.h"

#include <cstdarg>
#include <cstdio>

namespace quillon {

namespace {

// Whether the last byte written was a line feed (or nothing was written).
bool atLineStart = true;

void sayV(const char* format, std::va_list args) {
  char small[512];
  std::va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n <= 0) return;
  if (static_cast<std::size_t>(n) < sizeof small) {
    std::fwrite(small, 1, static_cast<std::size_t>(n), stdout);
    atLineStart = small[n - 1] == '\n';
    return;
  }
  // Long paths or names: print directly; the last byte is the format's own
  // unless it ends in a conversion, which only matters for line tracking.
  std::vfprintf(stdout, format, args);
  const char* end = format;
  while (*end) ++end;
  atLineStart = end != format && end[-1] == '\n';
}

}  // namespace

void say(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  sayV(format, args);
  va_end(args);
}

void sayProblem(const char* format, ...) {
  if (!atLineStart) say("\n");
  std::va_list args;
  va_start(args, format);
  sayV(format, args);
  va_end(args);
  say("\n");
}

}  // namespace quillon
