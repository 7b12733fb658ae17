/*
 * Runs one compiled PCRE2 expression over stored text line by line and turns the matching lines
 * into bookmarks. Objects come only from compile, which puts the expression into the text's own
 * bytes and sets the limits that both ways of matching share. In one way, feed gathers a line
 * across pieces, endLine matches it, and finish closes the last line and hands over the marks. In
 * the other, matchLines works through a whole stretch and leaves the object unchanged. Both name
 * their marks through markOf.
 */
#include "bookmarks/line_pattern.h"

#include <pcre2.h>

#include <cstdio>
#include <cstring>

#include "text/utf8_to_charset.h"

namespace quillon {

// Owns the three PCRE2 objects. PCRE2's free functions accept null, so compile can return early
// with only some of them made.
struct LinePattern::Code {
  pcre2_code* code = nullptr;
  pcre2_match_context* context = nullptr;
  pcre2_match_data* data = nullptr;
  bool jit = false;
  ~Code() {
    pcre2_match_data_free(data);
    pcre2_match_context_free(context);
    pcre2_code_free(code);
  }
};

namespace {

// The expression in the set's bytes, or false with the fault at the first
// character the set lacks.
bool inSet(std::string_view utf8, const Charset& set, std::string& out, LinePatternFault& fault) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(utf8.data());
  for (std::size_t i = 0; i < utf8.size();) {
    if (s[i] < 0x80) {
      out.push_back(static_cast<char>(s[i++]));
      continue;
    }
    std::size_t skip = 0;
    const std::size_t length = utf8SequenceAt(s + i, utf8.size() - i, skip);
    char32_t c = 0;
    if (length >= 2) {
      // The lead byte of a sequence of length bytes keeps its low 7 - length bits, and each
      // following byte adds six. For C3 A9, C3 & 1F gives 3, then 3 << 6 | 29 (hex) gives E9.
      c = s[i] & (0xFF >> (length + 1));
      for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (s[i + k] & 0x3F);
    }
    const int b = length >= 2 ? charsetByte(set, c) : -1;
    if (b < 0) {
      fault.message = length >= 2 ? std::string("a character the handheld's set lacks")
                                  : std::string("not UTF-8");
      // A byte position in the expression as given, not in the converted output.
      fault.offset = i;
      return false;
    }
    out.push_back(static_cast<char>(b));
    i += length;
  }
  return true;
}

}  // namespace

LinePattern::LinePattern(std::unique_ptr<Code> code, const Charset* set)
    : code_(std::move(code)), set_(set) {}

LinePattern::~LinePattern() = default;

std::unique_ptr<LinePattern> LinePattern::compile(std::string_view expression, const Charset* set,
                                                  LinePatternFault& fault) {
  std::string bytes;
  if (set) {
    if (!inSet(expression, *set, bytes, fault)) return nullptr;
  } else {
    bytes.assign(expression);
  }
  auto code = std::make_unique<Code>();
  int error = 0;
  PCRE2_SIZE at = 0;
  // No option asks for UTF mode, so by default the expression matches byte by byte. That is why
  // its letters must first be turned into the set's bytes.
  code->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(bytes.data()), bytes.size(), 0, &error,
                             &at, nullptr);
  if (!code->code) {
    PCRE2_UCHAR words[256];
    pcre2_get_error_message(error, words, sizeof words);
    fault.message = reinterpret_cast<const char*>(words);
    // Under a set the expression was rewritten byte for character: the
    // position counts characters of it, as the user reads them.
    std::size_t offset = at;
    // Counts lead bytes until it has passed as many characters as PCRE2 consumed bytes. For "é("
    // under a set, PCRE2 sees two bytes; an error at 2 becomes offset 3, as é takes two bytes in
    // the expression. Without a set, the position already counts the expression's bytes.
    if (set) {
      std::size_t k = 0;
      for (std::size_t i = 0; i < expression.size() && k < at; ++i) {
        if ((static_cast<std::uint8_t>(expression[i]) & 0xC0) != 0x80) ++k;
        offset = i + 1;
      }
    }
    fault.offset = offset;
    return nullptr;
  }
  // A nonzero result is no fault: matching then goes through the interpreter, pcre2_match.
  code->jit = pcre2_jit_compile(code->code, PCRE2_JIT_COMPLETE) == 0;
  code->context = pcre2_match_context_create(nullptr);
  code->data = pcre2_match_data_create_from_pattern(code->code, nullptr);
  if (!code->context || !code->data) {
    fault.message = "out of memory";
    return nullptr;
  }
  pcre2_set_match_limit(code->context, kMatchLimit);
  pcre2_set_depth_limit(code->context, kDepthLimit);
  // PCRE2 takes this limit in KiB, so 64 * 1024 means 64 MiB.
  pcre2_set_heap_limit(code->context, kHeapLimitKiB);
  return std::unique_ptr<LinePattern>(new LinePattern(std::move(code), set));
}

// The pieces must come in order, since an unfinished line stays in line_ between calls. With
// "ab\ncd" at 100 and then "e\n" at 105, the second line is matched as "cde" and its mark gets
// offset 103, where it opened.
void LinePattern::feed(const std::uint8_t* text, std::size_t n, std::uint32_t offset) {
  const std::uint8_t* p = text;
  const std::uint8_t* end = text + n;
  std::uint32_t at = offset;
  while (p < end) {
    const void* hit = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    const std::uint8_t* stop = hit ? static_cast<const std::uint8_t*>(hit) : end;
    if (!lineOpen_) {
      lineOpen_ = true;
      lineStart_ = at;
    }
    const std::size_t k = static_cast<std::size_t>(stop - p);
    // Bytes past kLineMost are dropped from the line, but the offset still advances over them, so
    // later lines keep their true positions.
    if (line_.size() < kLineMost) {
      line_.append(reinterpret_cast<const char*>(p), std::min(k, kLineMost - line_.size()));
    }
    at += static_cast<std::uint32_t>(k);
    if (!hit) break;
    endLine();
    p = stop + 1;
    ++at;
  }
  end_ = at;
}

void LinePattern::endLine() {
  ++lineNumber_;
  lineOpen_ = false;
  std::string line;
  // Empties line_ before any return below, so the next line starts clean even when this one fails
  // or doesn't match.
  std::swap(line, line_);
  line_.reserve(line.capacity());
  // After a failure, lines are still counted but no longer matched; the first message stays, as do
  // the marks made before it.
  if (!failure_.empty()) return;
  // A CR LF kept as it is (binary) ends the line with its CR.
  std::size_t length = line.size();
  if (length != 0 && line[length - 1] == '\r') --length;
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(line.data());
  const int r =
      code_->jit ? pcre2_jit_match(code_->code, subject, length, 0, 0, code_->data, code_->context)
                 : pcre2_match(code_->code, subject, length, 0, 0, code_->data, code_->context);
  if (r == PCRE2_ERROR_NOMATCH) return;
  if (r < 0) {
    PCRE2_UCHAR words[256];
    pcre2_get_error_message(r, words, sizeof words);
    failure_ = gaveUp(lineNumber_, reinterpret_cast<const char*>(words));
    return;
  }
  ++matched_;
  // Past the cap a match is only counted, in both matched_ and leftOut_, which bounds the memory
  // the marks take.
  if (marks_.size() >= kMostRecords) {
    ++leftOut_;
    return;
  }
  Bookmark mark = markOf(line.data(), length, r, code_->data);
  mark.offset = lineStart_;
  marks_.push_back(std::move(mark));
}

std::string LinePattern::gaveUp(std::uint64_t line, const std::string& words) {
  char message[400];
  std::snprintf(message, sizeof message,
                "the expression of --bookmark-lines gave up on line %llu: %s",
                static_cast<unsigned long long>(line), words.c_str());
  return message;
}

Bookmark LinePattern::markOf(const char* line, std::size_t length, int r, const void* data) const {
  const PCRE2_SIZE* v =
      pcre2_get_ovector_pointer(static_cast<pcre2_match_data*>(const_cast<void*>(data)));
  // r is one more than the highest group that took part, so r >= 2 doesn't prove that group 1 did.
  // With (a)|(b) on "b", r is 3 while v[2] is unset, and the name comes from the whole line.
  std::string_view name(line, length);
  // The first group, where the expression has one and it took part.
  if (r >= 2 && v[2] != PCRE2_UNSET) name = std::string_view(line + v[2], v[3] - v[2]);
  Bookmark mark;
  mark.name = bookmarkName(name, set_);
  // A group that is empty (or only blanks): the line; a blank line: "~".
  if (mark.name.empty()) mark.name = bookmarkName(std::string_view(line, length), set_);
  if (mark.name.empty()) mark.name.assign(1, '~');
  return mark;
}

// Marks already in out count against room, and out.lines goes on from its present value, so
// failureLine is relative to the stretch only if out starts fresh.
void LinePattern::matchLines(const std::uint8_t* text, std::size_t n, std::uint32_t offset,
                             std::size_t room, Stretch& out) const {
  // Each call has its own match data because a match writes its group positions there; sharing
  // code_->data would let threads overwrite each other's results.
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(code_->code, nullptr);
  if (!data) {
    out.failure = "out of memory";
    out.failureLine = 1;
    return;
  }
  const std::uint8_t* p = text;
  const std::uint8_t* end = text + n;
  // The end is tested after matching, so what follows the last LF counts as a line even when
  // empty: "a\n" gives two lines here, while feed and finish give one.
  while (true) {
    const void* hit = p < end ? std::memchr(p, '\n', static_cast<std::size_t>(end - p)) : nullptr;
    const std::uint8_t* stop = hit ? static_cast<const std::uint8_t*>(hit) : end;
    ++out.lines;
    std::size_t length = static_cast<std::size_t>(stop - p);
    if (length != 0 && p[length - 1] == '\r') --length;
    length = std::min(length, kLineMost);
    const int r = code_->jit ? pcre2_jit_match(code_->code, p, length, 0, 0, data, code_->context)
                             : pcre2_match(code_->code, p, length, 0, 0, data, code_->context);
    if (r < 0 && r != PCRE2_ERROR_NOMATCH) {
      PCRE2_UCHAR words[256];
      pcre2_get_error_message(r, words, sizeof words);
      out.failure = reinterpret_cast<const char*>(words);
      out.failureLine = out.lines;
      // Leaves the loop rather than returning, so the match data is still freed; marks found
      // earlier in the stretch stay in out.
      break;
    }
    if (r >= 0) {
      ++out.matched;
      if (out.marks.size() < room) {
        Bookmark mark = markOf(reinterpret_cast<const char*>(p), length, r, data);
        mark.offset = offset + static_cast<std::uint32_t>(p - text);
        out.marks.push_back(std::move(mark));
      }
    }
    if (!hit) break;
    p = stop + 1;
  }
  pcre2_match_data_free(data);
}

std::vector<Bookmark> LinePattern::finish(std::size_t room) {
  // Matches a last line that has no LF. Text that ends in an LF has no line open, so no empty line
  // is added.
  if (lineOpen_) endLine();
  if (marks_.size() > room) {
    // Adds to what endLine already left out at its own cap, so leftOut() is final only after this
    // call.
    leftOut_ += marks_.size() - room;
    marks_.resize(room);
  }
  return std::move(marks_);
}

}  // namespace quillon
