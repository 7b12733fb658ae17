/*
 * Finds chapter headings in the stored text, in many languages, and names a bookmark for each. The
 * text is cut into lines, each line is classed as blank, plain, marker, contents title or
 * heading-like, and most plain lines are thinned out; this step needs no knowledge of earlier
 * text. The digested lines then pass in order through a window of four, where a heading is judged
 * by its neighbours. Heading-like lines with no text between them form a run, and a run that looks
 * like a contents list is dropped. Naming waits for the end, because it depends on all the
 * headings kept.
 */
#include "bookmarks/chapters.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "text/utf8_to_charset.h"

namespace quillon {

namespace {

// The order matters: numbered() takes everything up to kLetter as needing a number, so a new
// numbered division must go before or at that point and an unnumbered one after it.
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

// Elsewhere a division is an index into kWords, not a meaning. Several words share one meaning,
// and headings are compared by meaning, so the words of two languages count as the same division.
struct DivisionWord {
  const char* word;  // lower case, UTF-8, final sigma as σ
  int meaning;
  const char* shortName;  // English words: their short form in a name
};

// English first, then the languages of the handheld's sets; unaccented
// forms too, as headings in capitals often drop the accents.
constexpr DivisionWord kWords[] = {
    {"chapter", kChapter, "Ch"},
    {"book", kBook, "Bk"},
    {"part", kPart, "Pt"},
    {"volume", kVolume, "Vol"},
    {"act", kAct, "Act"},
    {"scene", kScene, "Sc"},
    {"canto", kCanto, "Canto"},
    {"letter", kLetter, "Letter"},
    {"stave", kChapter, "Stave"},
    {"prologue", kPrologue, nullptr},
    {"epilogue", kEpilogue, nullptr},
    {"preface", kPreface, nullptr},
    {"introduction", kIntroduction, nullptr},
    {"conclusion", kConclusion, nullptr},
    // French
    {"chapitre", kChapter, nullptr},
    {"livre", kBook, nullptr},
    {"partie", kPart, nullptr},
    {"tome", kVolume, nullptr},
    {"acte", kAct, nullptr},
    {"scène", kScene, nullptr},
    {"chant", kCanto, nullptr},
    {"lettre", kLetter, nullptr},
    {"épilogue", kEpilogue, nullptr},
    {"préface", kPreface, nullptr},
    // German
    {"kapitel", kChapter, nullptr},
    {"buch", kBook, nullptr},
    {"teil", kPart, nullptr},
    {"band", kVolume, nullptr},
    {"akt", kAct, nullptr},
    {"aufzug", kAct, nullptr},
    {"szene", kScene, nullptr},
    {"auftritt", kScene, nullptr},
    {"gesang", kCanto, nullptr},
    {"brief", kLetter, nullptr},
    {"prolog", kPrologue, nullptr},
    {"epilog", kEpilogue, nullptr},
    {"vorwort", kPreface, nullptr},
    {"einleitung", kIntroduction, nullptr},
    // Spanish, Portuguese, Italian
    {"capítulo", kChapter, nullptr},
    {"capitulo", kChapter, nullptr},
    {"libro", kBook, nullptr},
    {"livro", kBook, nullptr},
    {"parte", kPart, nullptr},
    {"tomo", kVolume, nullptr},
    {"volumen", kVolume, nullptr},
    {"acto", kAct, nullptr},
    {"ato", kAct, nullptr},
    {"atto", kAct, nullptr},
    {"escena", kScene, nullptr},
    {"cena", kScene, nullptr},
    {"scena", kScene, nullptr},
    {"carta", kLetter, nullptr},
    {"lettera", kLetter, nullptr},
    {"prólogo", kPrologue, nullptr},
    {"prologo", kPrologue, nullptr},
    {"epílogo", kEpilogue, nullptr},
    {"epilogo", kEpilogue, nullptr},
    {"prefacio", kPreface, nullptr},
    {"prefácio", kPreface, nullptr},
    {"prefazione", kPreface, nullptr},
    {"introducción", kIntroduction, nullptr},
    {"introdução", kIntroduction, nullptr},
    {"introduzione", kIntroduction, nullptr},
    {"conclusión", kConclusion, nullptr},
    {"conclusão", kConclusion, nullptr},
    {"conclusione", kConclusion, nullptr},
    {"capitolo", kChapter, nullptr},
    {"capitolul", kChapter, nullptr},
    // Dutch, the Nordic languages
    {"hoofdstuk", kChapter, nullptr},
    {"boek", kBook, nullptr},
    {"deel", kPart, nullptr},
    {"bedrijf", kAct, nullptr},
    {"proloog", kPrologue, nullptr},
    {"epiloog", kEpilogue, nullptr},
    {"voorwoord", kPreface, nullptr},
    {"inleiding", kIntroduction, nullptr},
    {"kapittel", kChapter, nullptr},
    {"bok", kBook, nullptr},
    {"bog", kBook, nullptr},
    {"del", kPart, nullptr},
    {"luku", kChapter, nullptr},
    {"kafli", kChapter, nullptr},
    // Polish, Czech, Slovak, Croatian, Slovene, Hungarian, the Baltic languages
    {"rozdział", kChapter, nullptr},
    {"księga", kBook, nullptr},
    {"część", kPart, nullptr},
    {"kapitola", kChapter, nullptr},
    {"kniha", kBook, nullptr},
    {"část", kPart, nullptr},
    {"díl", kVolume, nullptr},
    {"dějství", kAct, nullptr},
    {"předmluva", kPreface, nullptr},
    {"úvod", kIntroduction, nullptr},
    {"poglavlje", kChapter, nullptr},
    {"poglavje", kChapter, nullptr},
    {"fejezet", kChapter, nullptr},
    {"skyrius", kChapter, nullptr},
    {"nodaļa", kChapter, nullptr},
    {"peatükk", kChapter, nullptr},
    // Russian, Ukrainian, Bulgarian, Serbian
    {"глава", kChapter, nullptr},
    {"книга", kBook, nullptr},
    {"часть", kPart, nullptr},
    {"том", kVolume, nullptr},
    {"действие", kAct, nullptr},
    {"явление", kScene, nullptr},
    {"сцена", kScene, nullptr},
    {"песнь", kCanto, nullptr},
    {"письмо", kLetter, nullptr},
    {"пролог", kPrologue, nullptr},
    {"эпилог", kEpilogue, nullptr},
    {"предисловие", kPreface, nullptr},
    {"введение", kIntroduction, nullptr},
    {"заключение", kConclusion, nullptr},
    {"розділ", kChapter, nullptr},
    {"частина", kPart, nullptr},
    {"част", kPart, nullptr},
    // Greek
    {"κεφάλαιο", kChapter, nullptr},
    {"κεφαλαιο", kChapter, nullptr},
    {"βιβλίο", kBook, nullptr},
    {"βιβλιο", kBook, nullptr},
    {"μέροσ", kPart, nullptr},
    {"μεροσ", kPart, nullptr},
    {"τόμοσ", kVolume, nullptr},
    {"τομοσ", kVolume, nullptr},
    {"πράξη", kAct, nullptr},
    {"πραξη", kAct, nullptr},
    {"σκηνή", kScene, nullptr},
    {"σκηνη", kScene, nullptr},
    {"ραψωδία", kCanto, nullptr},
    {"ραψωδια", kCanto, nullptr},
    {"επιστολή", kLetter, nullptr},
    {"επιστολη", kLetter, nullptr},
    {"πρόλογοσ", kPrologue, nullptr},
    {"προλογοσ", kPrologue, nullptr},
    {"επίλογοσ", kEpilogue, nullptr},
    {"επιλογοσ", kEpilogue, nullptr},
    {"εισαγωγή", kIntroduction, nullptr},
    {"εισαγωγη", kIntroduction, nullptr},
    // Turkish, Romanian, Welsh, Irish, Vietnamese, Hebrew, Arabic, Thai
    {"bölüm", kChapter, nullptr},
    {"kitap", kBook, nullptr},
    {"pennod", kChapter, nullptr},
    {"caibidil", kChapter, nullptr},
    {"chương", kChapter, nullptr},
    {"hồi", kChapter, nullptr},
    {"פרק", kChapter, nullptr},
    {"הקדמה", kPreface, nullptr},
    {"الفصل", kChapter, nullptr},
    {"فصل", kChapter, nullptr},
    {"الباب", kChapter, nullptr},
    {"บทที่", kChapter, nullptr},
};

// English number words, as "Chapter Twenty-One" or "Book the First".
constexpr const char* kNumberWords[] = {
    "one",       "two",       "three",       "four",       "five",       "six",        "seven",
    "eight",     "nine",      "ten",         "eleven",     "twelve",     "thirteen",   "fourteen",
    "fifteen",   "sixteen",   "seventeen",   "eighteen",   "nineteen",   "twenty",     "thirty",
    "forty",     "fifty",     "sixty",       "seventy",    "eighty",     "ninety",     "hundred",
    "first",     "second",    "third",       "fourth",     "fifth",      "sixth",      "seventh",
    "eighth",    "ninth",     "tenth",       "eleventh",   "twelfth",    "thirteenth", "fourteenth",
    "fifteenth", "sixteenth", "seventeenth", "eighteenth", "nineteenth", "twentieth",  "thirtieth",
    "fortieth",  "fiftieth",  "last",        "final",      "and",
};

// A line's characters, and the byte each starts at (at[size]: the end).
struct Decoded {
  std::vector<char32_t> c;
  // One entry more than c, so character i spans the bytes at[i] to at[i + 1] even for the last
  // one. The 16 bits limit a decoded text to 65535 bytes.
  std::vector<std::uint16_t> at;
};

void decode(std::string_view text, const Charset* set, Decoded& d) {
  d.c.clear();
  d.at.clear();
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t n = text.size();
  // Without a set the text is read as UTF-8 only if the whole of it is valid; a single bad
  // sequence makes every byte of it read as palmLatin. With a set, UTF-8 is not tried.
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
      // The check above has to come first: utf8proc_iterate returns a negative length for a bad
      // sequence, and i would then move backwards.
      const auto length = utf8proc_iterate(s + i, static_cast<utf8proc_ssize_t>(n - i), &cp);
      d.c.push_back(static_cast<char32_t>(cp));
      i += static_cast<std::size_t>(length);
      continue;
    }
    const std::uint8_t b = s[i++];
    // A byte the set has no character for becomes U+FFFD, which is no letter and so ends a word.
    d.c.push_back(b < 0x80 ? b : (bytes.high[b - 0x80] ? bytes.high[b - 0x80] : 0xFFFD));
  }
  d.at.push_back(static_cast<std::uint16_t>(n));
}

bool isLetter(char32_t c) {
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  const auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  // The range runs over the letter categories and the combining marks. Without the marks a Thai
  // word such as "บทที่" would end at its first vowel sign.
  return (cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_ME);
}
bool isDigit(char32_t c) { return c >= '0' && c <= '9'; }
bool isSpace(char32_t c) { return c == ' ' || c == '\t' || c == 0xA0 || c == '\r'; }
bool isSeparator(char32_t c) {
  return c == '.' || c == ':' || c == ',' || c == ';' || c == '-' || c == 0x2013 || c == 0x2014 ||
         c == 0x2012 || c == 0x2015;
}

// c[from, to) in lower case as UTF-8, final sigma as σ.
std::string lowered(const Decoded& d, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    auto lower = static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(d.c[i])));
    // The table spells its Greek words with σ at the end ("μέροσ"), so that "ΜΈΡΟΣ", which lowers
    // to σ, and "μέρος", which ends in ς, both find the same entry.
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
  // The longest canonical numeral up to 3999 is MMMDCCCLXXXVIII (3888), with 15 letters.
  if (s.empty() || s.size() > 15) return 0;
  int total = 0;
  int previous = 10000;
  std::string lower(s);
  for (char& ch : lower) ch = static_cast<char>(ch | 0x20);
  for (std::size_t i = 0; i < lower.size(); ++i) {
    int v = 0;
    switch (lower[i]) {
      case 'i':
        v = 1;
        break;
      case 'v':
        v = 5;
        break;
      case 'x':
        v = 10;
        break;
      case 'l':
        v = 50;
        break;
      case 'c':
        v = 100;
        break;
      case 'd':
        v = 500;
        break;
      case 'm':
        v = 1000;
        break;
      default:
        return 0;
    }
    total += v;
    // A larger value after a smaller one takes back the smaller one twice, once for having added
    // it. "xiv" goes 10, 11, then 16 - 2 = 14. The starting 10000 keeps the first letter from
    // being treated so.
    if (v > previous) total -= 2 * previous;
    previous = v;
  }
  if (total <= 0 || total > 3999) return 0;
  // Canonical: the numeral written back from its value is the same.
  static constexpr struct {
    int v;
    const char* s;
  } kParts[] = {{1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"},
                {90, "xc"},  {50, "l"},   {40, "xl"}, {10, "x"},   {9, "ix"},
                {5, "v"},    {4, "iv"},   {1, "i"}};
  std::string back;
  int rest = total;
  for (const auto& p : kParts) {
    while (rest >= p.v) {
      back += p.s;
      rest -= p.v;
    }
  }
  // Ordinary words made of these letters fail here: "civil" adds up to 153, which is written back
  // as "cliii". "iiii" fails too, as 4 is "iv".
  return back == lower ? total : 0;
}

// Expects w in lower case. An empty word, or a dash at either end, gives an empty part, which is
// in no table, so the answer is false.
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
// A hyphen belongs to the word only between two letters, so "Twenty-One" is one word and "Chapter
// -" ends before the dash. Where no word starts at i, the result is i itself, and callers test for
// that.
std::size_t wordEnd(const Decoded& d, std::size_t i) {
  while (i < d.c.size() &&
         (isLetter(d.c[i]) || (d.c[i] == '-' && i + 1 < d.c.size() && isLetter(d.c[i + 1]) &&
                               i > 0 && isLetter(d.c[i - 1])))) {
    ++i;
  }
  return i;
}

// Only text is folded; prefix must already be in lower case. Bytes outside A to Z are compared as
// they are.
bool startsWithFolded(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char a = text[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a | 0x20);
    if (a != prefix[i]) return false;
  }
  return true;
}

// The title of a contents list, in the languages of the word table.
bool contentsTitle(std::string_view t, const Charset* set) {
  static constexpr std::string_view kTitles[] = {"contents",
                                                 "table of contents",
                                                 "inhalt",
                                                 "inhaltsverzeichnis",
                                                 "table des matières",
                                                 "table des matieres",
                                                 "sommaire",
                                                 "índice",
                                                 "indice",
                                                 "sumário",
                                                 "inhoud",
                                                 "inhoudsopgave",
                                                 "spis treści",
                                                 "obsah",
                                                 "содержание",
                                                 "оглавление",
                                                 "зміст",
                                                 "περιεχόμενα",
                                                 "içindekiler",
                                                 "cuprins",
                                                 "tartalom",
                                                 "sisällys",
                                                 "innhold",
                                                 "indhold",
                                                 "innehåll",
                                                 "mục lục"};
  // A line of more than 40 bytes is no contents title, however it starts. For the rest, 24 bytes
  // are enough to compare, as the longest title takes 22 in UTF-8.
  if (t.size() > 40) return false;
  Decoded d;
  decode(t.substr(0, std::min<std::size_t>(t.size(), 24)), set, d);
  std::size_t n = d.c.size();
  while (n > 0 && !isLetter(d.c[n - 1])) --n;  // "CONTENTS." or "Contents:"
  const std::string lower = lowered(d, 0, n);
  for (const std::string_view title : kTitles) {
    // Text may follow the title after a space, as in "Contents of Volume I", but the word itself
    // must end there: "indices" does not match "indice".
    if (lower.size() >= title.size() && lower.compare(0, title.size(), title) == 0 &&
        (lower.size() == title.size() || lower[title.size()] == ' ')) {
      return true;
    }
  }
  return false;
}

bool startMarker(std::string_view t) {
  return startsWithFolded(t, "*** start of") || startsWithFolded(t, "***start of") ||
         startsWithFolded(t, "*end*the small print");
}
bool endMarker(std::string_view t) {
  return startsWithFolded(t, "*** end of") || startsWithFolded(t, "***end of") ||
         startsWithFolded(t, "end of the project gutenberg") ||
         startsWithFolded(t, "end of project gutenberg");
}

// Bytes a line may start with before its text: spaces, tabs, CR of a CR LF
// stored as it was (binary), the other control bytes.
inline bool leadingBlank(std::uint8_t b) { return b <= 0x20; }

// Looks up the first word of text and returns its index in kWords, or -1. A word of ASCII letters
// is folded in place; one with higher bytes has to be decoded in the set first, which overwrites
// scratch_.
int divisionOf(const ChapterWords& words, const Charset* set_, std::string_view text,
               Decoded& scratch_) {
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
    // The bytes collected may include a dash or a no-break space of the set, which are above 0x80
    // too, so the word is ended again on the decoded characters.
    word = lowered(scratch_, 0, wordEnd(scratch_, 0));
  }
  return words.find(word);
}

// True means heading-like, not yet a heading: the line must still pass evaluate, which sees its
// neighbours. The offset is set by scanLine and the acceptance by evaluate. h.key tells whether
// two lines name the same division and number, and h.rest is the number and title for the
// bookmark's name.
bool parse(const ChapterWords& words, const Charset* set_, std::string_view t, Decoded& scratch_,
           ChapterHeading& h, bool& needsTitle) {
  needsTitle = false;
  // A Roman numeral alone, in capitals.
  std::size_t caps = 0;
  while (caps < t.size() && t[caps] >= 'A' && t[caps] <= 'Z') ++caps;
  // "IV." gives caps = 2 and the value 4, with "IV" as the rest. "CHAPTER" is all capitals too,
  // but it is no numeral, so it goes on to the word table below.
  if (caps > 0 && (caps == t.size() || (t[caps] == '.' && caps + 1 == t.size()))) {
    const int v = romanValue(std::string_view(t).substr(0, caps));
    if (v != 0) {
      h.division = -1;
      h.value = v;
      h.key = "roman " + std::to_string(v);
      h.rest = std::string(t.substr(0, caps));
      needsTitle = true;
      return true;
    }
  }
  const int division = divisionOf(words, set_, t, scratch_);
  if (division < 0) return false;
  Decoded& d = scratch_;
  // This has to follow divisionOf, which may have left only the first word in the same scratch.
  decode(t, set_, d);
  const std::size_t n = d.c.size();
  const std::size_t first = wordEnd(d, 0);
  auto bytes = [&](std::size_t from, std::size_t to) {
    return std::string(t.substr(d.at[from], d.at[to] - d.at[from]));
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
      // The loop stops after five digits, so a sixth one refuses the line, as does a letter joined
      // to the number.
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
      // Read from the bytes as written, since romanValue folds the case itself; "Chapter iv" and
      // "Chapter IV" both pass.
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
      // This is what keeps sentences out: in "Part of the story", "of" is neither a numeral nor a
      // number word, and another word follows it without a separator.
      if (!roman && !words && !anyWord) return false;
      number = lowered(d, i, e);
      i = e;
    }
  }
  // The key is built from the meaning and the lowered number, so "CHAPTER IV" and "Kapitel iv" are
  // both "0 iv". Digits are not converted: "Chapter 4" is "0 4". Unnumbered divisions have nothing
  // after the space.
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
  // "Chapter 4 The Storm" has a bare title and "Chapter 4 - The Storm" has not; both get the rest
  // "4 The Storm". evaluate accepts a bare title only before a blank line, since it could be the
  // start of a sentence.
  h.bareTitle = j < n && !separated;
  std::string rest = numberTo > numberFrom ? bytes(numberFrom, numberTo) : std::string();
  if (j < n) {
    if (!rest.empty()) rest += ' ';
    rest += bytes(j, n);
  }
  // Nothing but separators follows the number, so the line after may hold the title.
  needsTitle = j == n;
  h.rest = rest;
  return true;
}

// The constants of 64-bit FNV-1a. scanLine hashes the words of the text and ChapterWords those of
// the table; both must do it over the same lower-case bytes in the same way, or no word would be
// found.
constexpr std::uint64_t kFnvBasis = 0xCBF29CE484222325ull;
constexpr std::uint64_t kFnvPrime = 0x100000001B3ull;

// A line of text[from, to) (to: its LF or the end), as the digest keeps it
// before it knows which lines it keeps: the text is a view.
struct ScannedLine {
  // The defaults describe a blank line, and scanLine leaves them as they are when it finds one.
  DigestLine::Kind kind = DigestLine::kBlank;
  bool longLine = false;
  bool smallFirst = false;
  bool needsTitle = false;
  bool indented = false;
  bool divisionFirst = false;
  std::uint32_t start = 0;
  // Points into the buffer given to digestLines, so whatever is to outlive that call has to be
  // copied, as emit does.
  std::string_view text;
  std::uint32_t heading = 0;  // of a heading-like line: its index in the stretch's headings
};

bool isBlankByte(std::uint8_t b) { return b <= 0x20; }

// The tests go from cheap to dear, and the first that settles the line returns; parse is reached
// by few lines. Each heading-like line appends one entry to headings, so the entries stand in the
// order of the lines.
void scanLine(const ChapterWords& words, const Charset* set, const std::uint8_t* from,
              const std::uint8_t* to, std::uint32_t offset, Decoded& scratch, ScannedLine& line,
              std::vector<ChapterHeading>& headings) {
  const std::uint8_t* p = from;
  while (p < to && isBlankByte(*p)) ++p;
  if (p == to) return;  // blank
  const std::uint8_t* e = to;
  while (e > p && isBlankByte(e[-1])) --e;
  // The first byte that is not blank, which is where the bookmark will point: three spaces at
  // offset 1000 give 1003.
  line.start = offset + static_cast<std::uint32_t>(p - from);
  line.indented = p > from;
  line.text = std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(e - p));
  line.longLine = line.text.size() > kHeadingMost;
  line.kind = DigestLine::kPlain;
  // The longest marker has 28 bytes, so 32 are enough. Markers are tested before the length, so
  // that a long line can still be one.
  const std::string_view prefix = line.text.substr(0, 32);
  if (prefix[0] == '*' || prefix[0] == 'E' || prefix[0] == 'e') {
    if (startMarker(prefix)) {
      line.kind = DigestLine::kStart;
      return;
    }
    if (endMarker(prefix)) {
      line.kind = DigestLine::kEnd;
      return;
    }
  }
  if (line.longLine) {
    // A contents list's entry re-flowed into one long line is still one.
    line.divisionFirst = divisionOf(words, set, line.text.substr(0, 48), scratch) >= 0;
    return;
  }
  const auto first = static_cast<std::uint8_t>(line.text[0]);
  if (((first | 0x20) == 'c' || (first | 0x20) == 't' || first >= 0x80 || (first | 0x20) == 'i' ||
       (first | 0x20) == 's' || (first | 0x20) == 'o') &&
      contentsTitle(line.text, set)) {
    line.kind = DigestLine::kContents;
    return;
  }
  if (first < 0x80) {
    line.smallFirst = first >= 'a' && first <= 'z';
  } else {
    decode(line.text.substr(0, 4), set, scratch);
    line.smallFirst =
        !scratch.c.empty() && utf8proc_islower(static_cast<utf8proc_int32_t>(scratch.c[0]));
  }
  // Most lines start with a word of letters that is no division: the
  // first byte tells a digit, a quote or a dash at once, and a word of
  // ASCII letters is looked up by its hash before anything else is read.
  if (first < 0x80) {
    if (!((first | 0x20) >= 'a' && (first | 0x20) <= 'z')) return;
    std::size_t length = 0;
    std::uint64_t hash = kFnvBasis;
    const std::string_view t = line.text;
    while (length < t.size() && ((t[length] | 0x20) >= 'a' && (t[length] | 0x20) <= 'z')) {
      hash = (hash ^ static_cast<std::uint8_t>(t[length] | 0x20)) * kFnvPrime;
      ++length;
    }
    // If the word goes on with a higher byte, as in "capítulo", the hash covers only "cap" and
    // decides nothing, so the line goes to parse.
    const bool ascii = length == t.size() || static_cast<std::uint8_t>(t[length]) < 0x80;
    // A numeral alone is in no word table and must pass the hash test all the same. The 16 are 15
    // letters and a period.
    const bool romanAlone = t.size() <= 16 && (length == t.size() || length + 1 == t.size());
    if (ascii && !romanAlone && !words.maybeAscii(hash)) return;
  }
  ChapterHeading h;
  bool needsTitle = false;
  if (parse(words, set, line.text, scratch, h, needsTitle)) {
    line.kind = DigestLine::kHeading;
    line.needsTitle = needsTitle;
    h.offset = line.start;
    // An index and not a pointer, as headings may move its entries when it grows.
    line.heading = static_cast<std::uint32_t>(headings.size());
    headings.push_back(std::move(h));
  }
}

}  // namespace

// Buffers that digestLines uses again from call to call to spare allocations. Each call starts
// them afresh, so nothing is carried over in them, but one LineDigest cannot serve two calls at
// the same time.
struct LineDigest::Work {
  Decoded scratch;
  std::vector<ScannedLine> lines;
  std::vector<ChapterHeading> headings;
  std::vector<std::uint8_t> kept;
};

LineDigest::LineDigest() : work(std::make_unique<Work>()) {}
// Defined here because Work is a complete type only in this file, and destroying it needs that.
LineDigest::~LineDigest() = default;

// The views in sorted_ point at string literals and stay valid. Only words wholly of a to z get a
// hash, as scanLine hashes no others; both lists must be sorted for the binary searches below.
ChapterWords::ChapterWords() {
  for (std::size_t k = 0; k < std::size(kWords); ++k) {
    const std::string_view w = kWords[k].word;
    sorted_.emplace_back(w, static_cast<int>(k));
    if (std::all_of(w.begin(), w.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
      std::uint64_t hash = kFnvBasis;
      for (const char c : w) hash = (hash ^ static_cast<std::uint8_t>(c)) * kFnvPrime;
      asciiHashes_.push_back(hash);
    }
  }
  std::sort(sorted_.begin(), sorted_.end());
  std::sort(asciiHashes_.begin(), asciiHashes_.end());
}

// False is certain, true is only likely: another word may share the hash, and find then settles it
// by the letters.
bool ChapterWords::maybeAscii(std::uint64_t hash) const {
  return std::binary_search(asciiHashes_.begin(), asciiHashes_.end(), hash);
}

// The word must be as lowered() makes it: lower case, UTF-8, with σ at the end of Greek words.
int ChapterWords::find(const std::string& lowered) const {
  const auto hit = std::lower_bound(
      sorted_.begin(), sorted_.end(), lowered,
      [](const std::pair<std::string_view, int>& a, const std::string& w) { return a.first < w; });
  return hit != sorted_.end() && hit->first == lowered ? hit->second : -1;
}

// Appends to digest.lines without clearing it, so the caller clears it first. With firstContinues
// the bytes up to the first LF belong to a line already digested and give no line here.
void digestLines(const ChapterWords& words, const Charset* set, const std::uint8_t* text,
                 std::size_t n, std::uint32_t offset, bool firstContinues, LineDigest& digest) {
  LineDigest::Work& work = *digest.work;
  Decoded& scratch = work.scratch;
  std::vector<ScannedLine>& lines = work.lines;
  std::vector<ChapterHeading>& headings = work.headings;
  lines.clear();
  headings.clear();
  const std::uint8_t* p = text;
  const std::uint8_t* end = text + n;
  bool skipFirst = firstContinues;
  // Every line ends at an LF but the last, which ends at n (and may be
  // empty: "a\n" is "a" and an empty line).
  while (true) {
    const void* hit = p < end ? std::memchr(p, '\n', static_cast<std::size_t>(end - p)) : nullptr;
    const std::uint8_t* stop = hit ? static_cast<const std::uint8_t*>(hit) : end;
    if (skipFirst) {
      skipFirst = false;
    } else {
      lines.emplace_back();
      scanLine(words, set, p, stop, offset + static_cast<std::uint32_t>(p - text), scratch,
               lines.back(), headings);
    }
    if (!hit) break;
    p = stop + 1;
  }
  // The lines kept as they are: near a heading-like line or a marker (the
  // two before it, the five after), and at both ends of the stretch.
  constexpr std::size_t kBefore = 2, kAfter = 5, kEnds = 5;
  const std::size_t count = lines.size();
  std::vector<std::uint8_t>& kept = work.kept;
  kept.assign(count, 0);
  for (std::size_t i = 0; i < count; ++i) {
    // The stretch before may end in a heading whose five following lines are the first ones here,
    // and the stretch after may begin with a heading that needs the last two. Neither can be seen
    // from here, so both ends are kept in any case.
    if (i < kEnds || i + kBefore >= count) kept[i] = 1;
    if (lines[i].kind == DigestLine::kPlain || lines[i].kind == DigestLine::kBlank) continue;
    const std::size_t from = i >= kBefore ? i - kBefore : 0;
    const std::size_t to = std::min(count, i + kAfter + 1);
    for (std::size_t j = from; j < to; ++j) kept[j] = 1;
  }
  auto emit = [&](const ScannedLine& l, bool withText) {
    DigestLine d;
    d.kind = l.kind;
    d.longLine = l.longLine;
    // Worked out while the length is known, because the text may be left out of the digest below.
    d.prose = l.longLine || l.text.size() >= kProse;
    d.indented = l.indented;
    d.divisionFirst = l.divisionFirst;
    d.smallFirst = l.smallFirst;
    d.needsTitle = l.needsTitle;
    d.start = l.start;
    if (withText && !l.longLine) d.text.assign(l.text);
    if (l.kind == DigestLine::kHeading) d.heading = headings[l.heading];
    digest.lines.push_back(std::move(d));
  };
  for (std::size_t i = 0; i < count;) {
    if (kept[i]) {
      emit(lines[i], true);
      ++i;
      continue;
    }
    // A stretch left out: a blank line if it starts with one, its first
    // line of text, a blank line if it ends with one.
    std::size_t j = i;
    while (j < count && !kept[j]) ++j;
    if (lines[i].kind == DigestLine::kBlank) digest.lines.emplace_back();
    for (std::size_t k = i; k < j; ++k) {
      // This line speaks for all the text left out, with its own flags but without its text. It is
      // what tells evaluate that text stands between two headings.
      if (lines[k].kind != DigestLine::kBlank) {
        emit(lines[k], false);
        break;
      }
    }
    // The test on j keeps a stretch of a single blank line from being written twice.
    if (j > i + 1 && lines[j - 1].kind == DigestLine::kBlank) digest.lines.emplace_back();
    i = j;
  }
}

ChapterFinder::ChapterFinder(const Charset* set) : set_(set) {}

// Digests the unfinished line held in carry_. whole says that its end is known; if not,
// carryContinues_ makes the following bytes up to the LF pass unread. If carry_ is itself such a
// remainder, it yields no line.
void ChapterFinder::digestCarry(bool whole) {
  scratch_.lines.clear();
  digestLines(words_, set_, reinterpret_cast<const std::uint8_t*>(carry_.data()), carry_.size(),
              carryStart_, carryContinues_, scratch_);
  take(scratch_);
  // A line cut because it is long: what follows of it is left out.
  carryContinues_ = !whole;
  carry_.clear();
}

// The pieces may end anywhere, even inside a word, but must come in order and without gaps. "Chap"
// is carried; when "ter 1\nX" follows, "Chapter 1" is digested with the offset of its first byte
// and "X" is carried on.
void ChapterFinder::feed(const std::uint8_t* text, std::size_t n, std::uint32_t offset) {
  const std::uint8_t* p = text;
  const std::uint8_t* end = text + n;
  end_ = offset + static_cast<std::uint32_t>(n);
  if (n == 0) return;
  // The line being fed first, up to its LF.
  if (!carry_.empty() || carryContinues_) {
    const void* hit = std::memchr(p, '\n', n);
    const std::uint8_t* stop = hit ? static_cast<const std::uint8_t*>(hit) : end;
    // Takes the carry to kCarryMost + 1 bytes at the most: the one byte over is the sign that the
    // line is too long, and memory stays bounded on a text without line ends.
    const std::size_t take =
        std::min<std::size_t>(static_cast<std::size_t>(stop - p),
                              kCarryMost + 1 - std::min(kCarryMost + 1, carry_.size()));
    if (carry_.empty()) carryStart_ = offset;
    carry_.append(reinterpret_cast<const char*>(p), take);
    if (!hit) {
      if (carry_.size() > kCarryMost) digestCarry(false);
      return;
    }
    if (carry_.size() > kCarryMost) {
      digestCarry(false);
    } else if (!carry_.empty() || !carryContinues_) {
      digestCarry(true);
    }
    // The LF has been reached, so what follows is a new line, even if digestCarry(false) has just
    // set the flag.
    carryContinues_ = false;
    p = stop + 1;
  }
  // Whole lines, then the start of the next one.
  const std::uint8_t* last = p;
  for (const std::uint8_t* q = end; q > p; --q) {
    if (q[-1] == '\n') {
      last = q;
      break;
    }
  }
  if (last > p) {
    scratch_.lines.clear();
    // The last LF is held back, as digestLines would otherwise add an empty line after it and a
    // heading would seem to have a blank line next to it.
    digestLines(words_, set_, p, static_cast<std::size_t>(last - p) - 1,
                offset + static_cast<std::uint32_t>(p - text), false, scratch_);
    take(scratch_);
  }
  if (last < end) {
    carryStart_ = offset + static_cast<std::uint32_t>(last - text);
    carry_.assign(reinterpret_cast<const char*>(last),
                  std::min<std::size_t>(static_cast<std::size_t>(end - last), kCarryMost + 1));
    if (carry_.size() > kCarryMost) digestCarry(false);
  }
}

void ChapterFinder::take(const LineDigest& digest) {
  for (const DigestLine& l : digest.lines) line(l);
}

void ChapterFinder::line(const DigestLine& l) {
  const std::uint64_t s = seen_++;
  lines_[s % 4] = l;
  if (s >= 2) evaluate(s - 2);
}

void ChapterFinder::evaluate(std::uint64_t s) {
  DigestLine& line = lines_[s % 4];
  if (ended_ || line.kind == DigestLine::kBlank || line.title) return;
  // Whatever came before a start marker is not part of the book, so the headings already kept are
  // dropped along with the open run.
  if (line.kind == DigestLine::kStart) {
    beforeStart_ += kept_.size();
    kept_.clear();
    run_.clear();
    continuation_ = 0;
    return;
  }
  if (line.kind == DigestLine::kEnd) {
    // The run has to be closed before ended_ is set, or the last headings before the marker would
    // be lost; from then on every line is ignored.
    closeRun(true, true);
    ended_ = true;
    return;
  }
  if (line.kind == DigestLine::kContents) {
    closeRun(true, false);
    contents_ = true;
    continuation_ = 0;
    return;
  }
  // The first line of the text has none before it and is judged as if a blank line came first, so
  // a heading may open the text.
  const DigestLine& before = s == 0 ? blank_ : lines_[(s - 1) % 4];
  DigestLine& next = lines_[(s + 1) % 4];
  const DigestLine& after = lines_[(s + 2) % 4];
  const bool beforeBlank = before.kind == DigestLine::kBlank;
  const bool nextBlank = next.kind == DigestLine::kBlank;
  if (line.kind != DigestLine::kHeading) {
    // The short lines right after a heading-like one (up to a blank line)
    // are its title, even in a contents list (where re-flowing may have
    // made it long); anything else is text.
    if (continuation_ > 0 && (!line.longLine || contents_) && !beforeBlank) {
      --continuation_;
      return;
    }
    continuation_ = 0;
    // In a contents list, the short lines and those set in are its
    // entries too: a paragraph's line ends it.
    if (contents_ && !(line.prose && !line.indented && !line.divisionFirst)) return;
    closeRun(true, line.prose);
    return;
  }
  // Set for every heading-like line, accepted or not, so that the wrapped title of a contents
  // entry does not count as text and break up the run.
  continuation_ = kTitleLines;
  ChapterHeading h = line.heading;
  // A two-line heading: the line after is its title when it is short, a
  // blank line follows, and it neither is heading-like itself nor goes on
  // a sentence (starts with a small letter).
  const bool titled = line.needsTitle && next.kind == DigestLine::kPlain && !next.longLine &&
                      !next.smallFirst && after.kind == DigestLine::kBlank;
  if (h.division < 0) {
    // A numeral alone is weak evidence and needs a blank line on both sides, or a title below it:
    // "IV", "The Storm" and a blank line become "IV The Storm".
    h.accepted = beforeBlank && (nextBlank || titled);
  } else {
    h.accepted = beforeBlank && !h.noNumber && (!h.bareTitle || nextBlank);
  }
  if (h.accepted && titled) {
    // Marked in the window itself, so that the next call passes over this line and does not take
    // it for text.
    next.title = true;
    h.rest += ' ';
    h.rest += next.text;
  }
  // Refused headings join the run too: closeRun needs them to see how long a list is and where its
  // first entry comes again.
  run_.push_back(std::move(h));
}

// Decides which headings of the run to keep and empties it. textFollows is false only at the end
// of the text; prose says that what ended the run counts as a paragraph and not as a short line.
void ChapterFinder::closeRun(bool textFollows, bool prose) {
  // Read before the next step clears it, as the run being closed still belongs to the contents
  // list.
  const bool contents = contents_;
  // Prose ends a contents list.
  if (textFollows && prose) contents_ = false;
  if (run_.empty()) return;
  std::size_t from = 0;
  if (run_.size() >= kTocRun || contents) {
    // A run this long, or one under a contents title, is taken for a list and dropped whole unless
    // a real heading is found at its end. Shorter runs leave from at 0 and are kept.
    from = run_.size();
    if (textFollows) {
      for (std::size_t j = 1; j < run_.size(); ++j) {
        // The first entry coming again marks where the book itself begins: with the keys "0 1", "0
        // 2", "0 3", "0 1" the list is the first three and from becomes 3.
        if (run_[j].key == run_[0].key) {
          from = j;
          break;
        }
      }
      // No entry came again, but a paragraph follows, so the last heading is the one standing over
      // it and only the others were the list.
      if (from == run_.size() && prose) from = run_.size() - 1;
    }
    for (std::size_t j = 0; j < from; ++j) contentsLines_ += run_[j].accepted ? 1 : 0;
  }
  for (std::size_t j = from; j < run_.size(); ++j) {
    if (run_[j].accepted) keep(std::move(run_[j]));
  }
  run_.clear();
}

void ChapterFinder::keep(ChapterHeading&& h) {
  // Headings beyond this many are passed over without a message; the earlier ones stay.
  if (kept_.size() >= kMostRecords) return;
  kept_.push_back(std::move(h));
}

// To be called once, after the last feed. The order matters: the carried line first, then the
// blank lines that push the last two through the window, then the open run, and only then the
// names, which depend on everything kept.
std::vector<Bookmark> ChapterFinder::finish(std::size_t room) {
  if (!carry_.empty()) digestCarry(true);
  // Two blank lines after the end, so that the last lines are judged.
  line(DigestLine());
  line(DigestLine());
  closeRun(false, false);
  // Roman numerals alone count where the book marks its chapters so.
  std::size_t romans = 0;
  std::size_t inOrder = 0;
  int previous = 0;
  for (const ChapterHeading& h : kept_) {
    if (h.division >= 0) continue;
    ++romans;
    // A 1 is always in order, because the numbers may start again in each part of a book.
    if (h.value == 1 || h.value == previous + 1) ++inOrder;
    previous = h.value;
  }
  // At least three numerals, three quarters of them in order: I, II, III, V has three of four, 12
  // >= 12, and passes. Otherwise they are all left out below.
  const bool romanChapters = romans >= 3 && inOrder * 4 >= romans * 3;
  // One division word for every numbered heading: the word says nothing.
  int only = -2;
  for (const ChapterHeading& h : kept_) {
    if (h.division < 0 || !numbered(kWords[h.division].meaning)) continue;
    const int meaning = kWords[h.division].meaning;
    // -2 means no numbered heading yet, -1 more than one meaning, and any other value the single
    // meaning seen. Once -1 it stays so, as no meaning is negative.
    only = only == -2 ? meaning : (only == meaning ? only : -1);
  }
  std::vector<Bookmark> marks;
  for (const ChapterHeading& h : kept_) {
    if (h.division < 0 && !romanChapters) continue;
    std::string name;
    // With chapters only, the name is "4 The Storm"; with parts as well, it becomes "Ch 4 The
    // Storm" so that the two can be told apart. A prologue keeps its word in either case.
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
        Decoded d;
        decode(h.word, set_, d);
        // at gives the byte where the fourth character starts, so a character of several bytes is
        // not split: "Глава" in UTF-8 is cut after 6 bytes, "Kapitel" after 3.
        name = h.word.substr(0, d.at[std::min<std::size_t>(3, d.c.size())]);
      }
      name += ' ' + h.rest;
    }
    Bookmark mark;
    mark.offset = h.offset;
    mark.name = bookmarkName(name, set_);
    if (mark.name.empty()) mark.name = bookmarkName(h.word, set_);
    marks.push_back(std::move(mark));
    // The headings are in the order of the text, so the ones beyond the room are the last ones.
    if (marks.size() == room) break;
  }
  return marks;
}

}  // namespace quillon
