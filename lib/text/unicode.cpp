#include "text/unicode.h"

#include <utf8proc.h>

#include <algorithm>

namespace quillon {
namespace {

constexpr auto kNfc = static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE);
constexpr auto kCanonical = static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_DECOMPOSE);
// The compatibility form, with the usual ASCII forms of marks (LUMP), the
// accents dropped and invisible characters gone.
constexpr auto kPlain =
    static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT |
                                   UTF8PROC_LUMP | UTF8PROC_STRIPMARK | UTF8PROC_IGNORE);

// Decomposition is at most 18 code points (U+FDFA); room to spare.
constexpr std::size_t kMaxForm = 32;

struct Plain {
  char32_t c;
  const char* ascii;
};

// Letters without a decomposition to a base letter, and typographic marks
// whose usual ASCII form the compatibility data does not give. Sorted.
constexpr Plain kPlainForms[] = {
    {0x00AB, "\""},  // «
    {0x00B4, "'"},   // ´
    {0x00BB, "\""},  // »
    {0x00C6, "AE"}, {0x00D8, "O"},  {0x00DE, "Th"}, {0x00DF, "ss"}, {0x00E6, "ae"},
    {0x00F8, "o"},  {0x00FE, "th"}, {0x0110, "D"},  {0x0111, "d"},  {0x0126, "H"},
    {0x0127, "h"},  {0x0131, "i"},  {0x0141, "L"},  {0x0142, "l"},  {0x0152, "OE"},
    {0x0153, "oe"}, {0x0166, "T"},  {0x0167, "t"},  {0x02DC, "~"},  // ˜
    {0x2018, "'"},                                                  // ‘
    {0x2019, "'"},                                                  // ’
    {0x201A, ","},                                                  // ‚
    {0x201B, "'"},                                                  // ‛
    {0x201C, "\""},                                                 // “
    {0x201D, "\""},                                                 // ”
    {0x201E, "\""},                                                 // „
    {0x201F, "\""},                                                 // ‟
    {0x2022, "*"},                                                  // •
    {0x2032, "'"},                                                  // ′
    {0x2033, "\""},                                                 // ″
    {0x2039, "<"},                                                  // ‹
    {0x203A, ">"},                                                  // ›
};

const char* plainForm(char32_t c) {
  const Plain* last = std::end(kPlainForms);
  const Plain* at = std::lower_bound(std::begin(kPlainForms), last, c,
                                     [](const Plain& p, char32_t v) { return p.c < v; });
  return at != last && at->c == c ? at->ascii : nullptr;
}

bool inSet(const Charset& set, std::int32_t c) {
  return charsetByte(set, static_cast<char32_t>(c)) >= 0;
}

void put(const Charset& set, std::int32_t c, std::vector<std::uint8_t>& out) {
  out.push_back(static_cast<std::uint8_t>(charsetByte(set, static_cast<char32_t>(c))));
}

// Whether the plain form of c is written entirely in the set; writes it
// when it is.
bool writePlain(const Charset& set, std::int32_t c, std::vector<std::uint8_t>& out) {
  if (const char* ascii = plainForm(static_cast<char32_t>(c))) {
    for (; *ascii != 0; ++ascii) out.push_back(static_cast<std::uint8_t>(*ascii));
    return true;
  }
  std::int32_t form[kMaxForm];
  utf8proc_ssize_t n = utf8proc_decompose_char(c, form, kMaxForm, kPlain, nullptr);
  if (n < 0 || static_cast<std::size_t>(n) > kMaxForm) return false;
  for (utf8proc_ssize_t i = 0; i < n; ++i) {
    if (!inSet(set, form[i]) && plainForm(static_cast<char32_t>(form[i])) == nullptr) return false;
  }
  for (utf8proc_ssize_t i = 0; i < n; ++i) {
    if (inSet(set, form[i])) {
      put(set, form[i], out);
    } else {
      for (const char* a = plainForm(static_cast<char32_t>(form[i])); *a != 0; ++a) {
        out.push_back(static_cast<std::uint8_t>(*a));
      }
    }
  }
  return true;
}

// The single code point that d[0, k) composes to, or -1.
std::int32_t composed(const std::int32_t* d, std::size_t k) {
  std::int32_t part[kMaxForm];
  std::copy(d, d + k, part);
  utf8proc_ssize_t n = utf8proc_normalize_utf32(part, static_cast<utf8proc_ssize_t>(k), kNfc);
  return n == 1 ? part[0] : -1;
}

// c outside the set: its nearest form. Returns true when the form written
// is c itself, decomposed into characters of the set.
bool writeNearest(const Charset& set, std::int32_t c, std::vector<std::uint8_t>& out) {
  std::int32_t d[kMaxForm];
  utf8proc_ssize_t n = utf8proc_decompose_char(c, d, kMaxForm, kCanonical, nullptr);
  if (n >= 2 && static_cast<std::size_t>(n) <= kMaxForm) {
    auto length = static_cast<std::size_t>(n);
    // The letter with as many of its marks as one character of the set
    // holds, and the other marks as characters of the set of their own.
    for (std::size_t k = length - 1; k >= 1; --k) {
      std::int32_t base = composed(d, k);
      if (base < 0 || !inSet(set, base)) continue;
      if (std::all_of(d + k, d + length, [&](std::int32_t m) { return inSet(set, m); })) {
        put(set, base, out);
        for (std::size_t i = k; i < length; ++i) put(set, d[i], out);
        return true;
      }
    }
    // The letter with the marks that one character of the set holds.
    for (std::size_t k = length - 1; k >= 1; --k) {
      std::int32_t base = composed(d, k);
      if (base >= 0 && inSet(set, base)) {
        put(set, base, out);
        return false;
      }
    }
  }
  if (!writePlain(set, c, out)) out.push_back('?');
  return false;
}

}  // namespace

bool startsCluster(char32_t c) {
  if (c < 0x80) return true;
  // Conjoining Hangul vowels and final consonants join the syllable before.
  if (c >= 0x1160 && c <= 0x11FF) return false;
  const utf8proc_property_t* p = utf8proc_get_property(static_cast<utf8proc_int32_t>(c));
  // Every other character that composes with the one before it, or that
  // decomposes to something starting with a mark, is a mark itself.
  return p->combining_class == 0 && p->category != UTF8PROC_CATEGORY_MN &&
         p->category != UTF8PROC_CATEGORY_MC && p->category != UTF8PROC_CATEGORY_ME;
}

void composeClusters(const std::uint8_t* utf8, std::size_t n, std::vector<std::int32_t>& nfc) {
  // Each byte is at most one code point, and decomposition at most four
  // times as many; the size asked for is exact when the first try is short.
  nfc.resize(std::max<std::size_t>(4 * n, 8));
  auto length = static_cast<utf8proc_ssize_t>(n);
  utf8proc_ssize_t got =
      utf8proc_decompose(utf8, length, nfc.data(), static_cast<utf8proc_ssize_t>(nfc.size()), kNfc);
  if (got > static_cast<utf8proc_ssize_t>(nfc.size())) {
    nfc.resize(static_cast<std::size_t>(got));
    got = utf8proc_decompose(utf8, length, nfc.data(), got, kNfc);
  }
  if (got < 0) {
    nfc.clear();
    return;
  }
  got = utf8proc_normalize_utf32(nfc.data(), got, kNfc);
  nfc.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
}

bool writeInCharset(const Charset& set, char32_t c, std::vector<std::uint8_t>& out) {
  int b = charsetByte(set, c);
  if (b >= 0) {
    out.push_back(static_cast<std::uint8_t>(b));
    return true;
  }
  // A C1 control is written as its byte where that byte holds no
  // character, as other controls are. Any other character on a byte
  // without one would show nothing on the handheld: it takes its nearest
  // form like any character outside the set.
  if (c < 0xA0 && !holdsCharacter(set, static_cast<std::uint8_t>(c))) {
    out.push_back(static_cast<std::uint8_t>(c));
    return true;
  }
  return writeNearest(set, static_cast<std::int32_t>(c), out);
}

}  // namespace quillon
