#include "engine/messages.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "text/utf8_to_charset.h"

namespace quillon {

std::string formatted(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n < 0) return {};
  return std::string(line, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof line - 1));
}

namespace message {

namespace {

unsigned long long wide(std::uint64_t n) { return static_cast<unsigned long long>(n); }

}  // namespace

std::string unknownVersion(int version) {
  return formatted("WARNING: unknown file compression type:%d", version);
}

// Records are named by the database's own index, record 0 being the
// information record, so that the numbers match a record list's.
std::string damagedRecord(std::size_t record, std::size_t kept) {
  return formatted(
      "WARNING: database record %zu is damaged; kept the %zu bytes decoded before "
      "the damage",
      record, kept);
}

std::string cutShort(bool before, std::size_t record) {
  return formatted("the file ends %s database record %zu; the text holds what could be decoded",
                   before ? "before" : "inside", record);
}

std::string leftOut(std::size_t records) {
  return formatted("%zu record%s after the text %s left out (bookmarks or notes)", records,
                   records == 1 ? "" : "s", records == 1 ? "was" : "were");
}

std::string databaseTooLarge(std::uint64_t limit) {
  return formatted("database too large (more than %llu bytes)", wide(limit));
}

std::string outputTooLarge(std::uint64_t limit) {
  return formatted("output too large (more than the %llu bytes allowed)", wide(limit));
}

std::string textTooLarge(bool atLeast, std::uint64_t size, std::uint64_t limit) {
  return formatted("text too large (%s%llu bytes; at most %llu fit in a database)",
                   atLeast ? "more than " : "", wide(size), wide(limit));
}

std::string notUtf8(const Utf8Fault& fault) {
  return formatted("not UTF-8 at line %llu, byte %llu%s", wide(fault.line), wide(fault.byte),
                   byteOrderMarkNote(fault));
}

std::string nameCut(const std::string& shown) {
  return formatted("story name cut to 31 bytes: <%s>", shown.c_str());
}

std::string nameStoredAs(const std::string& shown) {
  return formatted("story name stored as <%s>", shown.c_str());
}

std::string unmapped(std::uint64_t count, std::uint64_t firstLine) {
  return formatted(
      "%llu character%s no equivalent in the handheld's character set (first on line %llu)",
      wide(count), count == 1 ? " has" : "s have", wide(firstLine));
}

}  // namespace message
}  // namespace quillon
