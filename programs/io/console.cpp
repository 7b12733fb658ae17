#include "io/console.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "io/platform.h"

namespace quillon {

namespace {

// The stages of a run speak from several threads at once (a load reports a
// text that shrank while a store shows its progress): each message and the
// state below it change under this lock, so lines are whole and the state
// says what the stream holds.
std::mutex& consoleLock() {
  static std::mutex lock;
  return lock;
}
using Holding = std::lock_guard<std::mutex>;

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

// Writes a message of n bytes; a message that cannot be written (a
// reader that went away) is dropped, and the run goes on. On a terminal a
// progress line, which begins with a carriage return, starts below a
// warning rather than over it.
void emit(const char* bytes, std::size_t n, bool warning) {
  std::FILE* out = messageStream();
  if (onWarning && bytes[0] == '\r' && onTerminal()) std::fputc('\n', out);
  std::fwrite(bytes, 1, n, out);
  atLineStart = bytes[n - 1] == '\n';
  onWarning = warning && !atLineStart;
}

void sayV(const char* format, std::va_list args, bool warning) {
  char small[512];
  std::va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n <= 0) return;
  if (static_cast<std::size_t>(n) < sizeof small) {
    emit(small, static_cast<std::size_t>(n), warning);
    return;
  }
  // Long paths or names.
  std::vector<char> large(static_cast<std::size_t>(n) + 1);
  std::vsnprintf(large.data(), large.size(), format, args);
  emit(large.data(), static_cast<std::size_t>(n), warning);
}

// sayV with its own arguments, for callers that hold the lock.
[[gnu::format(printf, 2, 3)]] void sayHeld(bool warning, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  sayV(format, args, warning);
  va_end(args);
}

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

void sendMessagesToStandardError() {
  const Holding hold(consoleLock());
  messageStream() = stderr;
}

void silenceProgress() {
  const Holding hold(consoleLock());
  progressSilenced = true;
}

void say(const char* format, ...) {
  const Holding hold(consoleLock());
  if (progressSilenced) return;
  std::va_list args;
  va_start(args, format);
  sayV(format, args, false);
  va_end(args);
}

void sayRecordOf(const char* lead, int k, int n) {
  const Holding hold(consoleLock());
  if (progressSilenced) return;
  const std::size_t length = std::strlen(lead);
  char line[320];
  if (length > sizeof line - 64) {
    sayHeld(false, "%srecord %d of %d", lead, k, n);
    return;
  }
  std::memcpy(line, lead, length);
  char* end = line + length;
  std::memcpy(end, "record ", 7);
  end = appendNumber(end + 7, k);
  std::memcpy(end, " of ", 4);
  end = appendNumber(end + 4, n);
  emit(line, static_cast<std::size_t>(end - line), false);
}

void warn(const char* format, ...) {
  const Holding hold(consoleLock());
  std::va_list args;
  va_start(args, format);
  sayV(format, args, true);
  va_end(args);
}

void sayProblem(const char* format, ...) {
  const Holding hold(consoleLock());
  if (!atLineStart) emit("\n", 1, true);
  std::va_list args;
  va_start(args, format);
  sayV(format, args, true);
  va_end(args);
  emit("\n", 1, true);
}

void endMessages() {
  const Holding hold(consoleLock());
  if (!atLineStart && onTerminal()) {
    std::fputc('\n', messageStream());
    atLineStart = true;
    onWarning = false;
  }
}

bool closeMessageLineForAdvice() {
  const Holding hold(consoleLock());
  std::FILE* out = messageStream();
  std::fflush(out);
  if (atLineStart) return false;
  if (out == stdout) return true;
  std::fputc('\n', out);
  atLineStart = true;
  return false;
}

}  // namespace quillon
