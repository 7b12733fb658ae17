// The Unicode knowledge of the text transforms: where normalization may cut
// a text, the NFC form of a stretch, and the nearest form of a character in
// a handheld set. Only these functions use the Unicode library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "text/charset.h"

namespace quillon {

// Whether c begins a cluster: NFC never joins c to what comes before it
// and never moves a mark across it, so a text cut before c normalizes
// piece by piece as it would whole. Every ASCII character does.
bool startsCluster(char32_t c);

// Ranges of characters that start a cluster, known without the Unicode
// data (no combining mark among them): Latin, IPA, spacing modifiers,
// Greek, Cyrillic, Armenian, general punctuation, super- and subscripts,
// currency signs.
inline bool plainStarter(char32_t c) {
  return c < 0x300 || (c >= 0x370 && c < 0x483) || (c >= 0x48A && c < 0x591) ||
         (c >= 0x2000 && c < 0x20D0);
}

// The NFC form of the code points of one or more clusters, given as valid
// UTF-8; replaces the contents of nfc.
void composeClusters(const std::uint8_t* utf8, std::size_t n, std::vector<std::int32_t>& nfc);

// Writes c in the set: as its byte when a byte holds it; a C1 control code
// point whose byte holds no character as that byte; a Latin-1 code point
// whose byte holds no character also as that byte (reading such a byte
// gives that code point, so the bytes survive a round trip). Otherwise its
// nearest form: the letter with fewer or no marks, a few letters of their
// own (ł→l, đ→d, ø→o, æ→ae, ...), the usual ASCII forms of typographic
// marks, the compatibility form, nothing for an invisible character (zero
// width space, soft hyphen, a lone combining mark), else '?'.
// A character whose own value is a byte without a character of the set
// is outside the set too.
// Returns true when c is in the set: written as itself, a C1 control, or
// as its decomposed form entirely in the set (Windows-1258's tone marks);
// false when the byte written stands for something else.
bool writeInCharset(const Charset& set, char32_t c, std::vector<std::uint8_t>& out);

}  // namespace quillon
