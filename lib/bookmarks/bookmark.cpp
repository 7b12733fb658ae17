#include "bookmarks/bookmark.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "format/byte_order.h"
#include "text/utf8_to_charset.h"

namespace quillon {

namespace {

// Space, tab, line ends and every other control byte, and the set's
// no-break space, become one space in a name.
bool foldsToSpace(std::uint8_t b, const Charset* set) {
  if (b <= 0x20 || b == 0x7F) return true;
  return set && b >= 0x80 && set->high[b - 0x80] == 0x00A0;
}

// The longest prefix of name[0, n) of at most `most` bytes that ends on a
// character boundary: every byte under a single-byte set; whole UTF-8
// sequences for a name as given that is UTF-8.
std::size_t cutLength(const std::string& name, std::size_t most, const Charset* set) {
  if (name.size() <= most) return name.size();
  if (set) return most;
  const auto* s = reinterpret_cast<const std::uint8_t*>(name.data());
  std::size_t at = 0;
  while (at < name.size()) {
    std::size_t skip = 0;
    const std::size_t length = utf8SequenceAt(s + at, name.size() - at, skip);
    if (length == 0) return most;  // not UTF-8: its bytes are its characters
    if (at + length > most) return at;
    at += length;
  }
  return at;
}

void trimEnd(std::string& name) {
  while (!name.empty() && name.back() == ' ') name.pop_back();
}

}  // namespace

std::string bookmarkName(std::string_view bytes, const Charset* set) {
  std::string name;
  bool space = false;
  for (const char c : bytes) {
    const auto b = static_cast<std::uint8_t>(c);
    if (foldsToSpace(b, set)) {
      space = !name.empty();
      continue;
    }
    if (set && !holdsCharacter(*set, b)) continue;
    if (space) name.push_back(' ');
    space = false;
    name.push_back(c);
    // Enough for the cut, with a character of four bytes beyond it.
    if (name.size() > kBookmarkNameMost + 4) break;
  }
  name.resize(cutLength(name, kBookmarkNameMost, set));
  trimEnd(name);
  return name;
}

std::size_t bookmarkRoom(std::size_t textRecords) {
  return textRecords + 1 >= kMostRecords ? 0 : kMostRecords - 1 - textRecords;
}

BookmarkTidy tidyBookmarks(std::vector<Bookmark>& marks, std::size_t room, const Charset* set) {
  BookmarkTidy tidy;
  tidy.room = room;
  std::stable_sort(marks.begin(), marks.end(),
                   [](const Bookmark& a, const Bookmark& b) { return a.offset < b.offset; });
  if (marks.size() > room) {
    tidy.leftOut = marks.size() - room;
    marks.resize(room);
  }
  std::unordered_set<std::string> seen;
  seen.reserve(marks.size());
  // The next suffix to try for each name repeated: a name repeated many
  // times costs no more than one repeated once.
  std::unordered_map<std::string, std::size_t> next;
  for (Bookmark& mark : marks) {
    if (seen.insert(mark.name).second) continue;
    const std::string base = mark.name;
    std::size_t& k = next.try_emplace(base, 2).first->second;
    // "~2" and up; the suffix grows only with the count, so this ends.
    for (;; ++k) {
      char suffix[24];
      std::snprintf(suffix, sizeof suffix, "~%zu", k);
      const std::size_t keep = cutLength(base, kBookmarkNameMost - std::strlen(suffix), set);
      std::string candidate = base.substr(0, keep);
      trimEnd(candidate);
      candidate += suffix;
      if (seen.insert(candidate).second) {
        mark.name = candidate;
        ++k;
        break;
      }
    }
    if (tidy.renamed++ == 0) tidy.firstRenamed = mark.name;
  }
  return tidy;
}

std::string tidyMessages(const BookmarkTidy& tidy) {
  std::string lines;
  char line[200];
  if (tidy.renamed != 0) {
    std::snprintf(line, sizeof line,
                  "%zu bookmark name%s repeated one before, so a suffix tells %s apart (<%s>)\n",
                  tidy.renamed, tidy.renamed == 1 ? "" : "s", tidy.renamed == 1 ? "it" : "them",
                  tidy.firstRenamed.c_str());
    lines += line;
  }
  if (tidy.leftOut != 0) {
    std::snprintf(line, sizeof line,
                  "%zu bookmark%s left out: the database has room for %zu beside its text\n",
                  tidy.leftOut, tidy.leftOut == 1 ? "" : "s", tidy.room);
    lines += line;
  }
  return lines;
}

std::array<std::uint8_t, kBookmarkRecordSize> serializeBookmark(const Bookmark& mark) {
  std::array<std::uint8_t, kBookmarkRecordSize> record{};
  const std::size_t n = std::min(mark.name.size(), kBookmarkNameMost);
  std::copy_n(mark.name.begin(), n, record.begin());
  storeBE32(record.data() + kBookmarkNameField, mark.offset);
  return record;
}

bool readBookmark(const std::uint8_t* record, std::size_t size, std::uint64_t textLength,
                  Bookmark& mark) {
  if (size != kBookmarkRecordSize) return false;
  std::size_t n = 0;
  while (n < kBookmarkNameField && record[n] != 0) {
    if (record[n] < 0x20 || record[n] == 0x7F) return false;
    ++n;
  }
  const std::uint32_t offset = loadBE32(record + kBookmarkNameField);
  if (n == 0 || offset >= textLength) return false;
  mark.name.assign(reinterpret_cast<const char*>(record), n);
  mark.offset = offset;
  return true;
}

}  // namespace quillon
