#include "palm/pml.h"

#include <algorithm>
#include <cstring>

namespace quillon {

namespace {

class PmlReader {
 public:
  PmlReader(std::span<const std::uint8_t> pml, PalmText& text, std::vector<PalmBookmark>& marks)
      : p_(pml.data()), end_(pml.data() + pml.size()), text_(text), marks_(marks) {}

  PmlResult run() {
    cutAtNotes();
    while (p_ < end_ && !text_.full()) {
      std::uint8_t c = *p_++;
      if (c == '\\') {
        tag();
      } else if (c == '\r') {
        if (p_ < end_ && *p_ == '\n') ++p_;
        const std::uint8_t lf = '\n';
        stage(&lf, 1);
      } else {
        // A run of plain bytes and line ends at once: most of a book.
        const std::uint8_t* run = p_ - 1;
        p_ = std::min(next(nextTag_, '\\'), next(nextCr_, '\r'));
        stage(run, static_cast<std::size_t>(p_ - run));
      }
    }
    out();
    if (chapterOpen_) result_.openAtEnd = true;
    return result_;
  }

 private:
  // The next byte c at or after p_ (end_ when none), found by memchr and
  // kept until the reading passes it.
  const std::uint8_t* next(const std::uint8_t*& cached, std::uint8_t c) {
    if (cached < p_) {
      const void* at = std::memchr(p_, c, static_cast<std::size_t>(end_ - p_));
      cached = at ? static_cast<const std::uint8_t*>(at) : end_;
    }
    return cached;
  }

  // Plain text gathers here and goes to the text in large pieces: a book
  // of short lines costs a copy, not a call, per line.
  void stage(const std::uint8_t* p, std::size_t n) {
    if (n > staged_.size() - count_) out();
    if (n > staged_.size()) {
      text_.addBytes(p, n);
      return;
    }
    std::memcpy(staged_.data() + count_, p, n);
    count_ += n;
  }
  // The text, with what is staged written to it.
  PalmText& out() {
    if (count_ > 0) text_.addBytes(staged_.data(), count_);
    count_ = 0;
    return text_;
  }

  // The footnotes and sidebars come after the text, each at a line's
  // start: the text ends before the first.
  void cutAtNotes() {
    for (const std::uint8_t* q = p_; q < end_;) {
      const std::uint8_t* lt = static_cast<const std::uint8_t*>(std::memchr(q, '<', end_ - q));
      if (lt == nullptr) return;
      const bool lineStart = lt == p_ || lt[-1] == '\n' || lt[-1] == '\r';
      auto is = [&](const char* word) {
        std::size_t n = std::strlen(word);
        return static_cast<std::size_t>(end_ - lt) >= n && std::memcmp(lt, word, n) == 0;
      };
      if (lineStart && (is("<footnote") || is("<sidebar"))) {
        end_ = lt;
        result_.notesLeftOut = true;
        return;
      }
      q = lt + 1;
    }
  }

  bool take(char c) {
    if (p_ < end_ && *p_ == c) {
      ++p_;
      return true;
    }
    return false;
  }

  // A ="value" after a tag, skipped; its value when wanted.
  std::string_view attribute() {
    if (end_ - p_ < 2 || p_[0] != '=' || p_[1] != '"') return {};
    const std::uint8_t* close =
        static_cast<const std::uint8_t*>(std::memchr(p_ + 2, '"', end_ - p_ - 2));
    if (close == nullptr) {
      result_.openAtEnd = true;
      p_ = end_;
      return {};
    }
    std::string_view value(reinterpret_cast<const char*>(p_ + 2), close - p_ - 2);
    p_ = close + 1;
    return value;
  }

  // A digit run of exactly n in the given base, or -1 (nothing taken).
  long number(int n, int base) {
    if (end_ - p_ < n) return -1;
    long v = 0;
    for (int i = 0; i < n; ++i) {
      int c = p_[i], d;
      if (c >= '0' && c <= '9')
        d = c - '0';
      else if (base == 16 && c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
      else if (base == 16 && c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
      else
        return -1;
      v = v * base + d;
    }
    p_ += n;
    return v;
  }

  void chapter(bool pageBreak) {
    if (!chapterOpen_) {
      if (pageBreak) out().endLine();
      chapterOpen_ = true;
      chapterStart_ = out().size();
      return;
    }
    chapterOpen_ = false;
    marks_.push_back({chapterStart_, out().nameFrom(chapterStart_)});
  }

  // \v ... \v: left out; one that is never closed hides nothing.
  void invisible() {
    for (const std::uint8_t* q = p_; q + 1 < end_; ++q) {
      if (q[0] != '\\') continue;
      if (q[1] == 'v') {
        p_ = q + 2;
        return;
      }
      ++q;  // an escaped character, \\ included
    }
    result_.openAtEnd = true;
  }

  void tag() {
    if (p_ >= end_) {
      result_.openAtEnd = true;
      return;
    }
    std::uint8_t c = *p_++;
    switch (c) {
      case '\\':
        out().addByte('\\');
        return;
      case 'a': {
        long v = number(3, 10);
        if (v > 0 && v < 256) {
          out().addByte(static_cast<std::uint8_t>(v));
        }
        return;
      }
      case 'U': {
        long v = number(4, 16);
        if (v > 0) {
          out().addCodePoint(static_cast<char32_t>(v));
        }
        return;
      }
      case 'p':
        out().endLine();
        return;
      case 'x':
        chapter(true);
        return;
      case 'X':
        number(1, 10);
        chapter(false);
        return;
      case 'C': {
        number(1, 10);
        std::string_view title = attribute();
        std::string name = setBytesToUtf8(
            &windows1252(), reinterpret_cast<const std::uint8_t*>(title.data()), title.size());
        marks_.push_back({out().size(), name});
        return;
      }
      case 'v':
        invisible();
        return;
      case 'w':
        attribute();
        out().endLine();
        return;
      case 'S':
        // \Sp, \Sb, \Sd="id"
        if (take('d'))
          attribute();
        else if (!take('p'))
          take('b');
        return;
      case 'F':
        take('n');
        attribute();
        return;
      case 'T':
      case 'm':
      case 'q':
      case 'Q':
        attribute();
        return;
      default:
        // \c \r \i \u \o \t \n \s \b \l \B \k \I \- and any other: dropped.
        return;
    }
  }

  const std::uint8_t* p_;
  const std::uint8_t* end_;
  PalmText& text_;
  std::vector<std::uint8_t> staged_ = std::vector<std::uint8_t>(64 * 1024);
  std::size_t count_ = 0;
  const std::uint8_t* nextTag_ = nullptr;
  const std::uint8_t* nextCr_ = nullptr;
  std::vector<PalmBookmark>& marks_;
  PmlResult result_;
  bool chapterOpen_ = false;
  std::uint64_t chapterStart_ = 0;
};

}  // namespace

PmlResult pmlToText(std::span<const std::uint8_t> pml, PalmText& text,
                    std::vector<PalmBookmark>& bookmarks) {
  return PmlReader(pml, text, bookmarks).run();
}

}  // namespace quillon
