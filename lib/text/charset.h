// The handheld's character sets: one byte per character, the bytes
// 0x00..0x7F ASCII in every set, the upper half a table of the set's own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quillon {

// Plain data without pointers, so that the tables need no relocation when
// the program starts: they stay untouched on disk until a run uses them.
struct Charset {
  char name[16];       // as findCharset knows it, e.g. "windows-1250"
  char iconvName[16];  // the C library's name of the same set, for checks
  // Code point of each byte 0x80..0xFF; 0 where the byte holds no character.
  std::array<std::uint16_t, 128> high;
  // UTF-8 of each byte 0x80..0xFF as decoding writes it: length, then up to
  // three bytes. A byte that holds no character reads as the code point of
  // its own value (a C1 control or a Latin-1 letter), so that nothing is
  // lost, unless another byte holds that code point (only 0xD7 of
  // ISO 8859-8, whose × is at 0xAA): then as U+FFFD.
  std::array<std::array<std::uint8_t, 4>, 128> utf8;
  // (code point << 8 | byte) of each byte that holds a character, sorted,
  // for encoding; `count` entries are used.
  std::array<std::uint32_t, 128> byCodePoint;
  std::size_t count;
};

enum class CharsetLookup { found, unknown, multiByte };

// Finds a set by name, case-insensitive; '-', '_', '.' and spaces in the
// name do not count ("CP1250", "windows-1250", "latin2", "ISO_8859-2").
// found: set points at it. multiByte: the name is that of a set of more
// than one byte per character (UTF-8, Shift_JIS, GBK, ...). unknown: any
// other name. set is left alone unless found.
CharsetLookup findCharset(std::string_view name, const Charset*& set);

// Palm OS Latin, the set of English and Western European handhelds and the
// default: Windows-1252 with the handheld's own positions 0x8D..0x90 (card
// suits) and 0x9B, and nothing at 0x81, 0x9D and 0x9E.
const Charset& palmLatin();

// Every set findCharset knows, Palm OS Latin first.
std::span<const Charset> allCharsets();

// Other names findCharset knows, each with the set's own name; written
// as findCharset compares them (lower case, without '-', '_', '.').
struct CharsetAlias {
  const char* alias;
  const char* name;
};
std::span<const CharsetAlias> charsetAliases();

// A set's name as findCharset compares names: lower case, without '-',
// '_', '.' and spaces.
std::string foldedCharsetName(std::string_view name);

// The byte that holds code point c in the set, or -1 when none does. Code
// points below 0x80 are their own byte.
int charsetByte(const Charset& set, char32_t c);

// Whether byte b holds a character of the set (every byte below 0x80 does).
inline bool holdsCharacter(const Charset& set, std::uint8_t b) {
  return b < 0x80 || set.high[b - 0x80] != 0;
}

}  // namespace quillon
