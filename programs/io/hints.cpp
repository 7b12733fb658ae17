/*
 * Prints single lines of advice on standard error, each of them through hint(), which tests one
 * flag shared by the whole process; nothing here clears that flag once it is set. The two
 * functions that look for a case to advise on settle it first and then call hint() at most once.
 * Numbers are grouped into buffers the caller owns, so the text lives as long as the caller's
 * array.
 */
#include "io/hints.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#define QUILLON_ISATTY _isatty
#define QUILLON_FILENO _fileno
#else
#include <unistd.h>
#define QUILLON_ISATTY isatty
#define QUILLON_FILENO fileno
#endif

#include "format/identify.h"
#include "io/files.h"

namespace quillon {

namespace {
bool hintsSilenced = false;
}  // namespace

void silenceHints() { hintsSilenced = true; }

bool hintsShown() { return !hintsSilenced; }

void hint(const char* format, ...) {
  if (hintsSilenced) return;
  // A progress or usage line left open on standard output shares the
  // screen with standard error: the hint starts below it there, and only
  // there, so that a captured standard error holds hint lines alone.
  if (closeMessageLineForAdvice() && QUILLON_ISATTY(QUILLON_FILENO(stderr)) &&
      QUILLON_ISATTY(QUILLON_FILENO(stdout))) {
    std::fputc('\n', stderr);
  }
  std::fputs("hint: ", stderr);
  std::va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
}

const char* hintName(const char* path, bool input) {
  if (!isStandardStream(path)) return path;
  return input ? "standard input" : "standard output";
}

// The flag is not tested before the search, so suggestCharset runs even when hints are silenced; a
// caller saves that work by asking hintsShown() first.
void hintSetThatLosesFewer(const CodePointTally& text, const Charset& inUse) {
  const CharsetSuggestion s = suggestCharset(text, inUse);
  if (s.set == nullptr) return;
  if (s.lost == 0) {
    hint("--charset=%s holds all of them", s.set->name);
    return;
  }
  // One buffer for each number, as both texts must still be there when hint() formats the line.
  char lost[32];
  char lostInUse[32];
  hint("--charset=%s loses %s of the text's characters instead of %s", s.set->name,
       groupedNumber(s.lost, lost), groupedNumber(s.lostInUse, lostInUse));
}

void hintIfTextGivenToDecode(InputFile& file) {
  if (hintsSilenced) return;
  std::vector<std::uint8_t> start(kTextLookBytes);
  std::size_t got = 0;
  // A failed read ends in silence, and a successful one leaves the file positioned after the bytes
  // looked at.
  if (!file.readAt(0, start.data(), start.size(), got)) return;
  start.resize(got);
  if (isPalmDatabase(identifyDatabase(start, file.size()).kind) || !looksLikeText(start)) return;
  hint("this looks like a text; without -d it becomes a database");
}

const char* groupedNumber(unsigned long long n, char (&buffer)[32]) {
  char digits[32];
  int length = std::snprintf(digits, sizeof digits, "%llu", n);
  int at = 0;
  for (int i = 0; i < length; ++i) {
    // A comma goes before a digit when the digits left, this one included, are a multiple of
    // three: 1234567 gets one at i = 1 (six left) and at i = 4 (three left). A 64-bit number has
    // at most 20 digits and 6 commas, so 32 bytes hold it with its terminator.
    if (i > 0 && (length - i) % 3 == 0) buffer[at++] = ',';
    buffer[at++] = digits[i];
  }
  buffer[at] = '\0';
  return buffer;
}

}  // namespace quillon
