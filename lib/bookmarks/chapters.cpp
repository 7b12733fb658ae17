#include "bookmarks/chapters.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utf8proc.h>

#include "text/utf8_to_charset.h"

namespace quillon {

namespace {

enum Meaning {
  kChapter,
  kBook,
  kPart,
  kVolume,
  kAct,
  kScene,
  kCanto,
  kLetter,
  kPrologue,
  kEpilogue,
  kPreface,
  kIntroduction,
  kConclusion,
};

bool numbered(int meaning) { return meaning <= kLetter; }

struct DivisionWord {
  const char* word;  // lower case, UTF-8, final sigma as σ
  int meaning;
  const char* shortName;  // English words: their short form in a name
};

// English first, then the languages of the handheld's sets; unaccented
// forms too, as headings in capitals often drop the accents.
constexpr DivisionWord kWords[] = {
    {"chapter", kChapter, "Ch"}, {"book", kBook, "Bk"}, {"part", kPart, "Pt"},
    {"volume", kVolume, "Vol"}, {"act", kAct, "Act"}, {"scene", kScene, "Sc"},
    {"canto", kCanto, "Canto"}, {"letter", kLetter, "Letter"}, {"stave", kChapter, "Stave"},
    {"prologue", kPrologue, nullptr}, {"epilogue", kEpilogue, nullptr},
    {"preface", kPreface, nullptr}, {"introduction", kIntroduction, nullptr},
    {"conclusion", kConclusion, nullptr},
    // French
    {"chapitre", kChapter, nullptr}, {"livre", kBook, nullptr}, {"partie", kPart, nullptr},
    {"tome", kVolume, nullptr}, {"acte", kAct, nullptr}, {"scène", kScene, nullptr},
    {"chant", kCanto, nullptr}, {"lettre", kLetter, nullptr}, {"épilogue", kEpilogue, nullptr},
    {"préface", kPreface, nullptr},
    // German
    {"kapitel", kChapter, nullptr}, {"buch", kBook, nullptr}, {"teil", kPart, nullptr},
    {"band", kVolume, nullptr}, {"akt", kAct, nullptr}, {"aufzug", kAct, nullptr},
    {"szene", kScene, nullptr}, {"auftritt", kScene, nullptr}, {"gesang", kCanto, nullptr},
    {"brief", kLetter, nullptr}, {"prolog", kPrologue, nullptr}, {"epilog", kEpilogue, nullptr},
    {"vorwort", kPreface, nullptr}, {"einleitung", kIntroduction, nullptr},
    // Spanish, Portuguese, Italian
    {"capítulo", kChapter, nullptr}, {"capitulo", kChapter, nullptr},
    {"libro", kBook, nullptr}, {"livro", kBook, nullptr}, {"parte", kPart, nullptr},
    {"tomo", kVolume, nullptr}, {"volumen", kVolume, nullptr}, {"acto", kAct, nullptr},
    {"ato", kAct, nullptr}, {"atto", kAct, nullptr}, {"escena", kScene, nullptr},
    {"cena", kScene, nullptr}, {"scena", kScene, nullptr}, {"carta", kLetter, nullptr},
    {"lettera", kLetter, nullptr}, {"prólogo", kPrologue, nullptr},
    {"prologo", kPrologue, nullptr}, {"epílogo", kEpilogue, nullptr},
    {"epilogo", kEpilogue, nullptr}, {"prefacio", kPreface, nullptr},
    {"prefácio", kPreface, nullptr}, {"prefazione", kPreface, nullptr},
    {"introducción", kIntroduction, nullptr}, {"introdução", kIntroduction, nullptr},
    {"introduzione", kIntroduction, nullptr}, {"conclusión", kConclusion, nullptr},
    {"conclusão", kConclusion, nullptr}, {"conclusione", kConclusion, nullptr},
    {"capitolo", kChapter, nullptr}, {"capitolul", kChapter, nullptr},
    // Dutch, the Nordic languages
    {"hoofdstuk", kChapter, nullptr}, {"boek", kBook, nullptr}, {"deel", kPart, nullptr},
    {"bedrijf", kAct, nullptr}, {"proloog", kPrologue, nullptr}, {"epiloog", kEpilogue, nullptr},
    {"voorwoord", kPreface, nullptr}, {"inleiding", kIntroduction, nullptr},
    {"kapittel", kChapter, nullptr}, {"bok", kBook, nullptr}, {"bog", kBook, nullptr},
    {"del", kPart, nullptr}, {"luku", kChapter, nullptr}, {"kafli", kChapter, nullptr},
    // Polish, Czech, Slovak, Croatian, Slovene, Hungarian, the Baltic languages
    {"rozdział", kChapter, nullptr}, {"księga", kBook, nullptr}, {"część", kPart, nullptr},
    {"kapitola", kChapter, nullptr}, {"kniha", kBook, nullptr}, {"část", kPart, nullptr},
    {"díl", kVolume, nullptr}, {"dějství", kAct, nullptr}, {"předmluva", kPreface, nullptr},
    {"úvod", kIntroduction, nullptr}, {"poglavlje", kChapter, nullptr},
    {"poglavje", kChapter, nullptr}, {"fejezet", kChapter, nullptr},
    {"skyrius", kChapter, nullptr}, {"nodaļa", kChapter, nullptr},
    {"peatükk", kChapter, nullptr},
    // Russian, Ukrainian, Bulgarian, Serbian
    {"глава", kChapter, nullptr}, {"книга", kBook, nullptr}, {"часть", kPart, nullptr},
    {"том", kVolume, nullptr}, {"действие", kAct, nullptr}, {"явление", kScene, nullptr},
    {"сцена", kScene, nullptr}, {"песнь", kCanto, nullptr}, {"письмо", kLetter, nullptr},
    {"пролог", kPrologue, nullptr}, {"эпилог", kEpilogue, nullptr},
    {"предисловие", kPreface, nullptr}, {"введение", kIntroduction, nullptr},
    {"заключение", kConclusion, nullptr}, {"розділ", kChapter, nullptr},
    {"частина", kPart, nullptr}, {"част", kPart, nullptr},
    // Greek
    {"κεφάλαιο", kChapter, nullptr}, {"κεφαλαιο", kChapter, nullptr},
    {"βιβλίο", kBook, nullptr}, {"βιβλιο", kBook, nullptr}, {"μέροσ", kPart, nullptr},
    {"μεροσ", kPart, nullptr}, {"τόμοσ", kVolume, nullptr}, {"τομοσ", kVolume, nullptr},
    {"πράξη", kAct, nullptr}, {"πραξη", kAct, nullptr}, {"σκηνή", kScene, nullptr},
    {"σκηνη", kScene, nullptr}, {"ραψωδία", kCanto, nullptr}, {"ραψωδια", kCanto, nullptr},
    {"επιστολή", kLetter, nullptr}, {"επιστολη", kLetter, nullptr},
    {"πρόλογοσ", kPrologue, nullptr}, {"προλογοσ", kPrologue, nullptr},
    {"επίλογοσ", kEpilogue, nullptr}, {"επιλογοσ", kEpilogue, nullptr},
    {"εισαγωγή", kIntroduction, nullptr}, {"εισαγωγη", kIntroduction, nullptr},
    // Turkish, Romanian, Welsh, Irish, Vietnamese, Hebrew, Arabic, Thai
    {"bölüm", kChapter, nullptr}, {"kitap", kBook, nullptr}, {"pennod", kChapter, nullptr},
    {"caibidil", kChapter, nullptr}, {"chương", kChapter, nullptr}, {"hồi", kChapter, nullptr},
    {"פרק", kChapter, nullptr}, {"הקדמה", kPreface, nullptr}, {"الفصل", kChapter, nullptr},
    {"فصل", kChapter, nullptr}, {"الباب", kChapter, nullptr}, {"บทที่", kChapter, nullptr},
};

// English number words, as "Chapter Twenty-One" or "Book the First".
constexpr const char* kNumberWords[] = {
    "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten", "eleven",
    "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen",
    "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety", "hundred",
    "first", "second", "third", "fourth", "fifth", "sixth", "seventh", "eighth", "ninth",
    "tenth", "eleventh", "twelfth", "thirteenth", "fourteenth", "fifteenth", "sixteenth",
    "seventeenth", "eighteenth", "nineteenth", "twentieth", "thirtieth", "fortieth", "fiftieth",
    "last", "final", "and",
};

using Decoded = ChapterFinder::Decoded;

void decode(const std::string& text, const Charset* set, Decoded& d) {
  d.c.clear();
  d.at.clear();
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t n = text.size();
  bool utf8 = set == nullptr;
  if (utf8) {
    for (std::size_t i = 0; i < n;) {
      std::size_t skip = 0;
      const std::size_t length = utf8SequenceAt(s + i, n - i, skip);
      if (length == 0) {
        utf8 = false;
        break;
      }
      i += length;
    }
  }
  const Charset& bytes = set ? *set : palmLatin();
  for (std::size_t i = 0; i < n;) {
    d.at.push_back(static_cast<std::uint16_t>(i));
    if (utf8 && s[i] >= 0x80) {
      utf8proc_int32_t cp = 0;
      const auto length = utf8proc_iterate(s + i, static_cast<utf8proc_ssize_t>(n - i), &cp);
      d.c.push_back(static_cast<char32_t>(cp));
      i += static_cast<std::size_t>(length);
      continue;
    }
    const std::uint8_t b = s[i++];
    d.c.push_back(b < 0x80 ? b : (bytes.high[b - 0x80] ? bytes.high[b - 0x80] : 0xFFFD));
  }
  d.at.push_back(static_cast<std::uint16_t>(n));
}

bool isLetter(char32_t c) {
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  const auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  return (cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_ME);
}
bool isDigit(char32_t c) { return c >= '0' && c <= '9'; }
bool isSpace(char32_t c) { return c == ' ' || c == '\t' || c == 0xA0 || c == '\r'; }
bool isSeparator(char32_t c) {
  return c == '.' || c == ':' || c == ',' || c == ';' || c == '-' || c == 0x2013 ||
         c == 0x2014 || c == 0x2012 || c == 0x2015;
}

// c[from, to) in lower case as UTF-8, final sigma as σ.
std::string lowered(const Decoded& d, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    auto lower = static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(d.c[i])));
    if (lower == 0x03C2) lower = 0x03C3;
    utf8proc_uint8_t buffer[4];
    const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(lower), buffer);
    out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
  }
  return out;
}

// The value of a Roman numeral, or 0 when s is none (canonical forms only,
// up to 3999).
int romanValue(std::string_view s) {
  if (s.empty() || s.size() > 15) return 0;
  int total = 0;
  int previous = 10000;
  std::string lower(s);
  for (char& ch : lower) ch = static_cast<char>(ch | 0x20);
  for (std::size_t i = 0; i < lower.size(); ++i) {
    int v = 0;
    switch (lower[i]) {
      case 'i': v = 1; break;
      case 'v': v = 5; break;
      case 'x': v = 10; break;
      case 'l': v = 50; break;
      case 'c': v = 100; break;
      case 'd': v = 500; break;
      case 'm': v = 1000; break;
      default: return 0;
    }
    total += v;
    if (v > previous) total -= 2 * previous;
    previous = v;
  }
  if (total <= 0 || total > 3999) return 0;
  // Canonical: the numeral written back from its value is the same.
  static constexpr struct { int v; const char* s; } kParts[] = {
      {1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
      {40, "xl"}, {10, "x"}, {9, "ix"}, {5, "v"}, {4, "iv"}, {1, "i"}};
  std::string back;
  int rest = total;
  for (const auto& p : kParts) {
    while (rest >= p.v) {
      back += p.s;
      rest -= p.v;
    }
  }
  return back == lower ? total : 0;
}

bool isNumberWord(const std::string& w) {
  std::size_t from = 0;
  // "twenty-one": every part a number word.
  while (from <= w.size()) {
    std::size_t dash = w.find('-', from);
    if (dash == std::string::npos) dash = w.size();
    const std::string part = w.substr(from, dash - from);
    if (std::find_if(std::begin(kNumberWords), std::end(kNumberWords),
                     [&](const char* n) { return part == n; }) == std::end(kNumberWords)) {
      return false;
    }
    from = dash + 1;
  }
  return true;
}

std::size_t skipSpaces(const Decoded& d, std::size_t i) {
  while (i < d.c.size() && isSpace(d.c[i])) ++i;
  return i;
}
std::size_t wordEnd(const Decoded& d, std::size_t i) {
  while (i < d.c.size() && (isLetter(d.c[i]) || (d.c[i] == '-' && i + 1 < d.c.size() &&
                                                  isLetter(d.c[i + 1]) && i > 0 &&
                                                  isLetter(d.c[i - 1])))) {
    ++i;
  }
  return i;
}

bool startsWithFolded(const std::string& text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char a = text[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a | 0x20);
    if (a != prefix[i]) return false;
  }
  return true;
}

bool startMarker(const std::string& t) {
  return startsWithFolded(t, "*** start of") || startsWithFolded(t, "***start of") ||
         startsWithFolded(t, "*end*the small print");
}
bool endMarker(const std::string& t) {
  return startsWithFolded(t, "*** end of") || startsWithFolded(t, "***end of") ||
         startsWithFolded(t, "end of the project gutenberg") ||
         startsWithFolded(t, "end of project gutenberg");
}

// Bytes a line may start with before its text: spaces, tabs, CR of a CR LF
// stored as it was (binary), the other control bytes.
inline bool leadingBlank(std::uint8_t b) { return b <= 0x20; }

}  // namespace

ChapterFinder::ChapterFinder(const Charset* set) : set_(set) {
  for (std::size_t k = 0; k < std::size(kWords); ++k) {
    sortedWords_.emplace_back(kWords[k].word, static_cast<int>(k));
  }
  std::sort(sortedWords_.begin(), sortedWords_.end());
}

void ChapterFinder::feed(const std::uint8_t* text, std::size_t n, std::uint32_t offset) {
  const std::uint8_t* p = text;
  const std::uint8_t* end = text + n;
  std::uint32_t at = offset;
  while (p < end) {
    const void* hit = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    const std::uint8_t* stop = hit ? static_cast<const std::uint8_t*>(hit) : end;
    addToLine(p, static_cast<std::size_t>(stop - p), at);
    at += static_cast<std::uint32_t>(stop - p);
    if (!hit) break;
    endLine();
    p = stop + 1;
    ++at;
  }
  end_ = at;
}

void ChapterFinder::addToLine(const std::uint8_t* s, std::size_t k, std::uint32_t at) {
  Line& line = current_;
  if (line.blank) {
    std::size_t i = 0;
    while (i < k && leadingBlank(s[i])) ++i;
    if (i == k) return;
    line.blank = false;
    line.start = at + static_cast<std::uint32_t>(i);
    s += i;
    k -= i;
  }
  if (line.longLine) return;
  const std::size_t room = kHeadingMost + 1 - line.text.size();
  line.text.append(reinterpret_cast<const char*>(s), std::min(k, room));
  if (line.text.size() > kHeadingMost) line.longLine = true;
}

void ChapterFinder::endLine() {
  Line& line = current_;
  if (!line.longLine) {
    while (!line.text.empty() && leadingBlank(static_cast<std::uint8_t>(line.text.back()))) {
      line.text.pop_back();
    }
  }
  const std::uint64_t s = seen_++;
  std::swap(lines_[s % 4], line);
  line.blank = true;
  line.longLine = false;
  line.title = false;
  line.text.clear();
  if (s >= 2) evaluate(s - 2);
}

// The division word a line may start with, looked up before the line is
// read further: most lines are not headings, and this keeps them cheap.
int ChapterFinder::divisionOf(const std::string& text) {
  std::size_t e = 0;
  bool ascii = true;
  while (e < text.size() && e < 48) {
    const auto b = static_cast<std::uint8_t>(text[e]);
    if (b < 0x80 && !((b | 0x20) >= 'a' && (b | 0x20) <= 'z')) break;
    ascii = ascii && b < 0x80;
    ++e;
  }
  if (e == 0) return -1;
  std::string word;
  if (ascii) {
    word.assign(text, 0, e);
    for (char& c : word) c = static_cast<char>(c | 0x20);
  } else {
    decode(text.substr(0, e), set_, scratch_);
    word = lowered(scratch_, 0, wordEnd(scratch_, 0));
  }
  const auto hit = std::lower_bound(
      sortedWords_.begin(), sortedWords_.end(), word,
      [](const std::pair<std::string_view, int>& a, const std::string& w) { return a.first < w; });
  return hit != sortedWords_.end() && hit->first == word ? hit->second : -1;
}

bool ChapterFinder::parse(const Line& line, Heading& h, bool& needsTitle) {
  const std::string& t = line.text;
  needsTitle = false;
  // A Roman numeral alone, in capitals.
  std::size_t caps = 0;
  while (caps < t.size() && t[caps] >= 'A' && t[caps] <= 'Z') ++caps;
  if (caps > 0 && (caps == t.size() || (t[caps] == '.' && caps + 1 == t.size()))) {
    const int v = romanValue(std::string_view(t).substr(0, caps));
    if (v != 0) {
      h.division = -1;
      h.value = v;
      h.key = "roman " + std::to_string(v);
      h.rest = t.substr(0, caps);
      needsTitle = true;
      return true;
    }
  }
  const int division = divisionOf(t);
  if (division < 0) return false;
  Decoded& d = scratch_;
  decode(t, set_, d);
  const std::size_t n = d.c.size();
  const std::size_t first = wordEnd(d, 0);
  auto bytes = [&](std::size_t from, std::size_t to) {
    return t.substr(d.at[from], d.at[to] - d.at[from]);
  };
  std::size_t i = 0;
  h.division = division;
  h.word = bytes(0, first);
  i = first;
  std::size_t numberFrom = i;
  std::string number;
  if (numbered(kWords[division].meaning)) {
    i = skipSpaces(d, first);
    numberFrom = i;
    // The word alone ("CHAPTER" over "XIII IN WHICH..." in a contents
    // list) is heading-like, never a heading.
    if (i >= n) {
      h.noNumber = true;
      h.key = "bare";
      return true;
    }
    if (i == first) return false;  // "part2.jpg"
    if (i < n && isDigit(d.c[i])) {
      std::size_t e = i;
      while (e < n && isDigit(d.c[e]) && e - i < 5) ++e;
      if (e < n && (isDigit(d.c[e]) || isLetter(d.c[e]))) return false;
      number = bytes(i, e);
      i = e;
    } else {
      std::size_t e = wordEnd(d, i);
      if (e == i) return false;
      std::string w = lowered(d, i, e);
      if (w == "the") {  // "Book the First"
        const std::size_t f = skipSpaces(d, e);
        const std::size_t g = wordEnd(d, f);
        if (g > f && isNumberWord(lowered(d, f, g))) {
          e = g;
          w = "the";
        }
      }
      const bool roman = romanValue(bytes(i, e)) != 0;
      bool words = w == "the" || isNumberWord(w);
      // Number words may follow each other ("Twenty One").
      while (words) {
        const std::size_t f = skipSpaces(d, e);
        const std::size_t g = wordEnd(d, f);
        if (g == f || !isNumberWord(lowered(d, f, g))) break;
        e = g;
      }
      const std::size_t after = skipSpaces(d, e);
      // One word of any language, where the line ends there or a separator
      // follows ("Kapitel Eins", "Глава первая").
      const bool anyWord = after == n || isSeparator(d.c[after]);
      if (!roman && !words && !anyWord) return false;
      number = lowered(d, i, e);
      i = e;
    }
  }
  h.key = std::to_string(kWords[division].meaning) + " " + number;
  // What follows the number (or the word): nothing, a separator and a
  // title, or a title alone where the line after is blank.
  std::size_t j = skipSpaces(d, i);
  const std::size_t numberTo = i;
  bool separated = false;
  while (j < n && (isSeparator(d.c[j]) || isSpace(d.c[j]))) {
    separated = true;
    ++j;
  }
  if (j < n && !separated && j == i) return false;  // "Chapter 3rd", "Prefaces"
  h.bareTitle = j < n && !separated;
  std::string rest = numberTo > numberFrom ? bytes(numberFrom, numberTo) : std::string();
  if (j < n) {
    if (!rest.empty()) rest += ' ';
    rest += bytes(j, n);
  }
  needsTitle = j == n;
  h.rest = rest;
  return true;
}

void ChapterFinder::evaluate(std::uint64_t s) {
  Line& line = lines_[s % 4];
  if (ended_ || line.blank) return;
  if (line.title) return;
  if (line.text[0] == '*' || line.text[0] == 'E' || line.text[0] == 'e') {
    if (startMarker(line.text)) {
      beforeStart_ += kept_.size();
      kept_.clear();
      run_.clear();
      continuation_ = 0;
      return;
    }
    if (endMarker(line.text)) {
      closeRun(true, true);
      ended_ = true;
      return;
    }
  }
  const Line& before = s == 0 ? blank_ : lines_[(s - 1) % 4];
  Line& next = lines_[(s + 1) % 4];
  const Line& after = lines_[(s + 2) % 4];
  Heading h;
  bool needsTitle = false;
  const bool headingLike = !line.longLine && parse(line, h, needsTitle);
  if (!headingLike) {
    // The short lines right after a heading-like one (up to a blank line)
    // are its title, even in a contents list; anything else is text.
    if (continuation_ > 0 && !line.longLine && !before.blank) {
      --continuation_;
      return;
    }
    continuation_ = 0;
    closeRun(true, line.longLine || line.text.size() >= kProse);
    return;
  }
  continuation_ = kTitleLines;
  h.offset = line.start;
  const bool twoLine = needsTitle && !next.blank && !next.longLine && after.blank;
  if (h.division < 0) {
    h.accepted = before.blank && (next.blank || twoLine);
  } else {
    h.accepted = before.blank && !h.noNumber && (!h.bareTitle || next.blank);
  }
  if (h.accepted && twoLine) {
    Heading probe;
    bool unused = false;
    // The line after is a title unless it is heading-like itself.
    if (!parse(next, probe, unused)) {
      next.title = true;
      h.rest += ' ';
      h.rest += next.text;
    }
  }
  run_.push_back(std::move(h));
}

void ChapterFinder::closeRun(bool textFollows, bool prose) {
  if (run_.empty()) return;
  std::size_t from = 0;
  if (run_.size() >= kTocRun) {
    from = run_.size();
    if (textFollows) {
      for (std::size_t j = 1; j < run_.size(); ++j) {
        if (run_[j].key == run_[0].key) {
          from = j;
          break;
        }
      }
      if (from == run_.size() && prose) from = run_.size() - 1;
    }
    for (std::size_t j = 0; j < from; ++j) contentsLines_ += run_[j].accepted ? 1 : 0;
  }
  for (std::size_t j = from; j < run_.size(); ++j) {
    if (run_[j].accepted) keep(std::move(run_[j]));
  }
  run_.clear();
}

void ChapterFinder::keep(Heading&& h) {
  if (kept_.size() >= kMostRecords) {
    ++pastRoom_;
    return;
  }
  kept_.push_back(std::move(h));
}

std::vector<Bookmark> ChapterFinder::finish(std::size_t room) {
  if (!current_.blank || !current_.text.empty()) endLine();
  // Two blank lines after the end, so that the last lines are judged.
  for (int k = 0; k < 2; ++k) {
    current_ = Line();
    current_.start = end_;
    endLine();
  }
  closeRun(false, false);
  // Roman numerals alone count where the book marks its chapters so.
  std::size_t romans = 0;
  std::size_t inOrder = 0;
  int previous = 0;
  for (const Heading& h : kept_) {
    if (h.division >= 0) continue;
    ++romans;
    if (h.value == 1 || h.value == previous + 1) ++inOrder;
    previous = h.value;
  }
  const bool romanChapters = romans >= 3 && inOrder * 4 >= romans * 3;
  // One division word for every numbered heading: the word says nothing.
  int only = -2;
  for (const Heading& h : kept_) {
    if (h.division < 0 || !numbered(kWords[h.division].meaning)) continue;
    const int meaning = kWords[h.division].meaning;
    only = only == -2 ? meaning : (only == meaning ? only : -1);
  }
  std::vector<Bookmark> marks;
  for (const Heading& h : kept_) {
    if (h.division < 0 && !romanChapters) continue;
    std::string name;
    if (h.division < 0 || (numbered(kWords[h.division].meaning) && only >= 0)) {
      name = h.rest;
    } else if (!numbered(kWords[h.division].meaning)) {
      name = h.word + (h.rest.empty() ? "" : " " + h.rest);
    } else {
      const char* shortName = kWords[h.division].shortName;
      if (shortName) {
        name = shortName;
      } else {
        // The word's first three characters, as written.
        decode(h.word, set_, scratch_);
        name = h.word.substr(0, scratch_.at[std::min<std::size_t>(3, scratch_.c.size())]);
      }
      name += ' ' + h.rest;
    }
    Bookmark mark;
    mark.offset = h.offset;
    mark.name = bookmarkName(name, set_);
    if (mark.name.empty()) mark.name = bookmarkName(h.word, set_);
    marks.push_back(std::move(mark));
    if (marks.size() == room) break;
  }
  return marks;
}

}  // namespace quillon
