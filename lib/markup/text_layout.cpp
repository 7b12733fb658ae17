/*
 * Builds plain text while holding back spaces and line ends until a character follows that needs
 * them. Breaks and whitespace mostly just set wanted_ and space_; beforeCharacter then writes them
 * and resolves the waiting marks, and only after that does put or putRun append the text. lineEnd
 * is the exception, since it writes its line ends at once when there is text.
 */
#include "markup/text_layout.h"

#include <algorithm>

namespace quillon {

namespace {

bool htmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// U+00AD, SOFT HYPHEN, in UTF-8.
bool softHyphenAt(std::string_view s, std::size_t i) {
  return i + 1 < s.size() && static_cast<unsigned char>(s[i]) == 0xC2 &&
         static_cast<unsigned char>(s[i + 1]) == 0xAD;
}

}  // namespace

void appendFolded(std::string& out, bool& space, const char* text) {
  if (text == nullptr) return;
  const std::string_view s(text);
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (htmlSpace(s[i])) {
      space = true;
    } else if (softHyphenAt(s, i)) {
      ++i;
    } else {
      // A run is written only when a character follows it, so whitespace at the end stays pending
      // in space for the next call.
      if (space && !out.empty()) out += ' ';
      space = false;
      out += s[i];
    }
  }
}

void TextLayout::breakBefore(int lines) {
  if (glued_) return;
  // Requests merge by maximum and do not add up: a paragraph's end and the next one's start, each
  // asking for 2, leave one blank line.
  wanted_ = std::max(wanted_, lines);
  space_ = false;
}

void TextLayout::lineEnd() {
  if (text_.empty() && wanted_ == 0) return;
  glued_ = false;
  // Line ends already asked for come first; then this one, at most a
  // blank line in all.
  const int lines = std::max(wanted_, trailing_) + 1;
  // The first br after a word finds trailing_ 0 and gives 1 line end, the second gives 2, a third
  // adds nothing.
  wanted_ = std::min(lines, 2);
  space_ = false;
  if (wanted_ > trailing_ && !text_.empty()) {
    while (trailing_ < wanted_) put('\n');
  }
  wanted_ = 0;
}

void TextLayout::beforeCharacter() {
  if (!text_.empty()) {
    // Line ends win over a pending space, and a space right after a line end is dropped, so folded
    // text never starts a line with one.
    if (wanted_ > trailing_) {
      while (trailing_ < wanted_) put('\n');
    } else if (space_ && trailing_ == 0) {
      put(' ');
    }
  }
  wanted_ = 0;
  space_ = false;
  glued_ = false;
  // Comes after the line ends and the space, so that the size is the offset of the character about
  // to be written.
  for (; firstWaiting_ < marks_.size(); ++firstWaiting_) marks_[firstWaiting_] = text_.size();
}

void TextLayout::put(char c) {
  if (text_.size() >= limit_) {
    tooLarge_ = true;
    return;
  }
  text_ += c;
  trailing_ = c == '\n' ? trailing_ + 1 : 0;
}

void TextLayout::flow(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && !tooLarge_) {
    if (htmlSpace(s[i])) {
      space_ = true;
      ++i;
      continue;
    }
    if (softHyphenAt(s, i)) {
      i += 2;
      continue;
    }
    // A word goes in at once: most of a book's bytes.
    std::size_t end = i + 1;
    while (end < s.size() && !htmlSpace(s[end]) && !softHyphenAt(s, end)) ++end;
    beforeCharacter();
    putRun(s.substr(i, end - i));
    i = end;
  }
}

void TextLayout::putRun(std::string_view run) {
  const std::uint64_t room = text_.size() < limit_ ? limit_ - text_.size() : 0;
  if (run.size() > room) {
    text_.append(run.data(), static_cast<std::size_t>(room));
    tooLarge_ = true;
  } else {
    text_.append(run.data(), run.size());
  }
  trailing_ = 0;
}

void TextLayout::preformatted(std::string_view s) {
  for (std::size_t i = 0; i < s.size() && !tooLarge_; ++i) {
    if (s[i] == '\n') {
      lineEnd();
    } else if (s[i] == '\r') {
      // Skipped, so that CR LF counts as one line end.
      continue;
    } else if (softHyphenAt(s, i)) {
      ++i;
    } else {
      beforeCharacter();
      put(s[i]);
    }
  }
}

void TextLayout::marker(std::string_view text) {
  flow(text);
  // Both flags are set after flow, because writing the marker's own characters clears them.
  space_ = true;
  glued_ = true;
}

std::size_t TextLayout::mark() {
  // A provisional offset: it is overwritten when the next character comes, or by finish.
  marks_.push_back(text_.size());
  return marks_.size() - 1;
}

void TextLayout::finish() {
  for (; firstWaiting_ < marks_.size(); ++firstWaiting_) marks_[firstWaiting_] = text_.size();
  if (!text_.empty() && trailing_ == 0) put('\n');
  wanted_ = 0;
}

void TextLayout::rollBack(std::uint64_t textSize, std::size_t markCount) {
  if (textSize < text_.size()) text_.resize(static_cast<std::size_t>(textSize));
  marks_.resize(std::min(markCount, marks_.size()));
  firstWaiting_ = std::min(firstWaiting_, marks_.size());
  trailing_ = 0;
  // Counted anew, since the cut can fall right after line ends that later breaks must take into
  // account.
  for (auto it = text_.rbegin(); it != text_.rend() && *it == '\n'; ++it) ++trailing_;
  wanted_ = 0;
  space_ = false;
  glued_ = false;
  tooLarge_ = false;
}

}  // namespace quillon
