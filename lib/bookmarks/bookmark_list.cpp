/*
 * Converts between bookmark lists, one "offset, tab, name" per line, and stored bookmarks, and
 * maps offsets in the stored text to offsets in the text as written out. Parsing stops at the
 * first bad line, while names are folded and cut separately. The offset mapper takes the text in
 * pieces through feed, carrying its counts between calls, and finish settles what is left.
 */
#include "bookmarks/bookmark_list.h"

#include <cstdio>

namespace quillon {

bool parseBookmarkList(std::string_view list, std::vector<ListedBookmark>& marks,
                       std::size_t& badLine) {
  std::size_t number = 0;
  std::size_t at = 0;
  while (at < list.size()) {
    std::size_t end = list.find('\n', at);
    if (end == std::string_view::npos) end = list.size();
    std::string_view line = list.substr(at, end - at);
    at = end + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    const std::size_t tab = line.find('\t');
    // Set before the checks, so each failure below names this line; blank lines are counted too.
    badLine = number;
    // At most 12 digits, so the 64-bit sum below cannot overflow. Only the first tab separates;
    // later ones stay in the name.
    if (tab == 0 || tab == std::string_view::npos || tab > 12 || tab + 1 == line.size()) {
      return false;
    }
    ListedBookmark mark;
    for (std::size_t i = 0; i < tab; ++i) {
      if (line[i] < '0' || line[i] > '9') return false;
      mark.offset = mark.offset * 10 + static_cast<std::uint64_t>(line[i] - '0');
    }
    mark.name.assign(line.substr(tab + 1));
    mark.line = number;
    marks.push_back(std::move(mark));
  }
  badLine = 0;
  return true;
}

// Converts before bookmarkName cuts, so the 15-byte limit counts bytes of the set, not of UTF-8.
std::string storedBookmarkName(std::string_view name, const TextOptions& transform) {
  if (!transform.utf8) return bookmarkName(name, nullptr);
  const Charset& set = transform.charset ? *transform.charset : palmLatin();
  const std::vector<std::uint8_t> bytes = nameToCharset(name, set);
  return bookmarkName(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                      &set);
}

void appendListLine(std::string& out, std::uint64_t offset, const Bookmark& mark,
                    const Charset* set) {
  char number[24];
  std::snprintf(number, sizeof number, "%llu\t", static_cast<unsigned long long>(offset));
  out += number;
  if (set) {
    std::vector<std::uint8_t> utf8;
    charsetToUtf8(*set, reinterpret_cast<const std::uint8_t*>(mark.name.data()), mark.name.size(),
                  utf8);
    out.append(utf8.begin(), utf8.end());
  } else {
    out += mark.name;
  }
  out += '\n';
}

// stored must ascend: feed compares only the next offset with its position, and equal offsets are
// settled together.
WrittenOffsets::WrittenOffsets(bool binary, bool lf, const Charset* set,
                               std::vector<std::uint32_t> stored)
    : binary_(binary), lf_(lf), set_(set), stored_(std::move(stored)) {
  written_.assign(stored_.size(), 0);
}

void WrittenOffsets::feed(const std::uint8_t* text, std::size_t n) {
  std::size_t i = 0;
  for (; i < n && next_ < stored_.size(); ++i) {
    const std::uint8_t c = text[i];
    // With --lf the CR of a CR LF is not written: the CR counted before
    // is taken back.
    if (!binary_ && lf_ && crBefore_ && c == '\n') --out_;
    while (next_ < stored_.size() && stored_[next_] == seen_) written_[next_++] = out_;
    // Comes after the offsets are noted, so a bookmark on the LF lands on the added CR. In "a\nb",
    // stored offset 2 becomes 3.
    if (!binary_ && !lf_ && c == '\n' && !crBefore_) ++out_;  // LF written as CR LF
    out_ += set_ && c >= 0x80 ? set_->utf8[c - 0x80][0] : 1;
    crBefore_ = c == '\r';
    ++seen_;
  }
  // Past the last bookmark only the bytes are counted.
  seen_ += n - i;
}

// Offsets at or past the text's end get the total written length.
const std::vector<std::uint64_t>& WrittenOffsets::finish() {
  while (next_ < stored_.size()) written_[next_++] = out_;
  return written_;
}

}  // namespace quillon
