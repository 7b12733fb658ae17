/*
 * Builds the one-byte character sets at compile time and answers lookups by name and by code
 * point. makeCharset turns each row of the generated tables into a self-contained Charset, and
 * static_asserts stop the build when a name is too long or a sorted list is wrong. findCharset
 * folds a name and resolves it through the aliases to a set; charsetByte then searches that set's
 * sorted list. The lookups read constant tables and need no set-up call.
 */
#include "text/charset.h"

#include <algorithm>
#include <string>

namespace quillon {
namespace {

// high must have 128 entries and sorted as many as high has nonzero ones, since makeCharset reads
// exactly that many.
struct CharsetSource {
  const char* name;
  const char* iconvName;
  const std::uint16_t* high;
  const std::uint32_t* sorted;  // one entry for each byte that holds a character
};

#include "text/charset_tables.inc"

constexpr std::size_t kCount = std::size(kCharsetSources);

// Takes 0x80..0xFFFF only; an ASCII value would come out as an overlong pair. U+20AC gives {3,
// 0xE2, 0x82, 0xAC}, and U+00E9 gives {2, 0xC3, 0xA9, 0}.
constexpr std::array<std::uint8_t, 4> utf8Of(char32_t c) {
  if (c < 0x800) {
    return {2, static_cast<std::uint8_t>(0xC0 | (c >> 6)),
            static_cast<std::uint8_t>(0x80 | (c & 0x3F)), 0};
  }
  return {3, static_cast<std::uint8_t>(0xE0 | (c >> 12)),
          static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F)),
          static_cast<std::uint8_t>(0x80 | (c & 0x3F))};
}

constexpr void copyName(char (&to)[16], const char* from) {
  std::size_t i = 0;
  for (; from[i] != 0 && i + 1 < sizeof to; ++i) to[i] = from[i];
  for (; i < sizeof to; ++i) to[i] = 0;
}

constexpr Charset makeCharset(const CharsetSource& source) {
  Charset set{};
  copyName(set.name, source.name);
  copyName(set.iconvName, source.iconvName);
  for (std::size_t i = 0; i < 128; ++i) set.high[i] = source.high[i];
  for (std::size_t i = 0; i < 128; ++i) {
    char32_t c = source.high[i] != 0 ? source.high[i] : static_cast<char32_t>(0x80 + i);
    for (std::size_t j = 0; j < 128 && source.high[i] == 0; ++j) {
      if (source.high[j] == c) c = 0xFFFD;  // its own value is another byte's character
    }
    set.utf8[i] = utf8Of(c);
    if (source.high[i] != 0) {
      // Indexed by count, not by i: each byte that holds a character brings over one more entry,
      // so the list arrives whole and still ordered by code point, not by byte.
      set.byCodePoint[set.count] = source.sorted[set.count];
      ++set.count;
    }
  }
  return set;
}

constexpr std::array<Charset, kCount> makeAll() {
  std::array<Charset, kCount> all{};
  for (std::size_t i = 0; i < kCount; ++i) all[i] = makeCharset(kCharsetSources[i]);
  return all;
}

constexpr bool namesFit() {
  for (const CharsetSource& source : kCharsetSources) {
    if (std::string_view(source.name).size() >= 16) return false;
    if (std::string_view(source.iconvName).size() >= 16) return false;
  }
  return true;
}
static_assert(namesFit(), "a set's name is longer than Charset holds");

// The sorted table of each set lists its characters in rising order, each
// at the byte that holds it.
constexpr bool sortedTablesAgree() {
  for (const Charset& set : makeAll()) {
    for (std::size_t k = 0; k < set.count; ++k) {
      std::uint32_t e = set.byCodePoint[k];
      if ((e & 0xFF) < 0x80 || set.high[(e & 0xFF) - 0x80] != e >> 8) return false;
      // Strict rise also rules out a byte listed twice, as the check above ties each byte to one
      // code point. The count entries therefore cover every byte that holds a character, and
      // charsetByte can search them by halves.
      if (k > 0 && set.byCodePoint[k - 1] >= e) return false;
    }
  }
  return true;
}
static_assert(sortedTablesAgree(),
              "text/charset_tables.inc is not as text/make_charsets.sh makes it");

constexpr std::array<Charset, kCount> kCharsets = makeAll();

// The left column must already be folded, as findCharset compares it as it stands: an entry with a
// capital or a hyphen would never match. The right column is folded at lookup.
constexpr CharsetAlias kAliases[] = {
    {"latin1", "iso-8859-1"},   {"l1", "iso-8859-1"},          {"latin2", "iso-8859-2"},
    {"l2", "iso-8859-2"},       {"latin3", "iso-8859-3"},      {"l3", "iso-8859-3"},
    {"latin4", "iso-8859-4"},   {"l4", "iso-8859-4"},          {"cyrillic", "iso-8859-5"},
    {"arabic", "iso-8859-6"},   {"greek", "iso-8859-7"},       {"hebrew", "iso-8859-8"},
    {"latin5", "iso-8859-9"},   {"l5", "iso-8859-9"},          {"latin6", "iso-8859-10"},
    {"l6", "iso-8859-10"},      {"thai", "iso-8859-11"},       {"latin7", "iso-8859-13"},
    {"l7", "iso-8859-13"},      {"latin8", "iso-8859-14"},     {"l8", "iso-8859-14"},
    {"latin9", "iso-8859-15"},  {"l9", "iso-8859-15"},         {"latin10", "iso-8859-16"},
    {"l10", "iso-8859-16"},     {"cp1250", "windows-1250"},    {"cp1251", "windows-1251"},
    {"cp1252", "windows-1252"}, {"cp1253", "windows-1253"},    {"cp1254", "windows-1254"},
    {"cp1255", "windows-1255"}, {"cp1256", "windows-1256"},    {"cp1257", "windows-1257"},
    {"cp1258", "windows-1258"}, {"palmoslatin", "palm-latin"},
};

// Sets of more than one byte per character, by the start of their folded
// names: the Unicode forms, the East Asian sets and their code pages.
constexpr const char* kMultiBytePrefixes[] = {
    "utf",        "ucs",        "iso2022",    "euc",        "big5",       "gb",    "shiftjis",
    "sjis",       "mskanji",    "xsjis",      "cp932",      "cp936",      "cp949", "cp950",
    "windows31j", "windows932", "windows936", "windows949", "windows950", "uhc",   "johab",
    "hz",         "ksc5601",    "csshiftjis", "cseuc",      "csiso2022",  "csgb",  "csbig5"};

}  // namespace

// "Latin-1" folds to "latin1", the alias turns that into "iso-8859-1", and this folds to
// "iso88591" for the comparison with the sets. The prefixes come last because they match loosely:
// "gb" alone claims every name that starts with it.
CharsetLookup findCharset(std::string_view name, const Charset*& set) {
  std::string key = foldedCharsetName(name);
  for (const CharsetAlias& a : kAliases) {
    if (key == a.alias) {
      key = foldedCharsetName(a.name);
      break;
    }
  }
  for (const Charset& c : kCharsets) {
    if (key == foldedCharsetName(c.name)) {
      set = &c;
      return CharsetLookup::found;
    }
  }
  for (const char* prefix : kMultiBytePrefixes) {
    if (key.starts_with(prefix)) return CharsetLookup::multiByte;
  }
  return CharsetLookup::unknown;
}

const Charset& palmLatin() { return kCharsets[0]; }

std::span<const Charset> allCharsets() { return kCharsets; }

std::span<const CharsetAlias> charsetAliases() { return kAliases; }

int charsetByte(const Charset& set, char32_t c) {
  if (c < 0x80) return static_cast<int>(c);
  if (c > 0xFFFF) return -1;
  const std::uint32_t* first = set.byCodePoint.data();
  const std::uint32_t* last = first + set.count;
  // The key has 0 in its byte part, so it sorts just before any entry for c: U+20AC searches for
  // 0x20AC00 and lands on 0x20AC80 when byte 0x80 holds it. If two bytes held c, the lower would
  // be returned.
  const std::uint32_t* at = std::lower_bound(first, last, static_cast<std::uint32_t>(c) << 8);
  if (at == last || (*at >> 8) != c) return -1;
  return static_cast<int>(*at & 0xFF);
}

std::string foldedCharsetName(std::string_view name) {
  std::string s;
  for (char ch : name) {
    if (ch == '-' || ch == '_' || ch == '.' || ch == ' ') continue;
    s.push_back(ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch);
  }
  return s;
}

}  // namespace quillon
