// Choosing a set: which one would lose the fewest characters of a text,
// and which known names come nearest a name that is not known.
#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "text/charset.h"

namespace quillon {

// The code points of a text outside ASCII (every set holds ASCII), each
// with how often the text holds it.
using CodePointTally = std::unordered_map<char32_t, std::uint64_t>;

// The characters of the text that the set loses: those it writes as
// another character, a nearest form or nothing (what --utf8 counts as
// having no equivalent).
std::uint64_t charactersLost(const CodePointTally& text, const Charset& set);

struct CharsetSuggestion {
  const Charset* set = nullptr;  // null: no set loses fewer than the set in use
  std::uint64_t lost = 0;        // characters the suggested set loses
  std::uint64_t lostInUse = 0;   // characters the set in use loses
};

// The set that loses the fewest characters of the text, when it loses
// fewer than inUse; never inUse itself, so that following a suggestion
// never makes a book worse and never leads back. Of sets that lose as
// few, the windows- code pages come first, in numeric order, as handhelds
// in those languages used them; then the others in the order allCharsets
// lists them.
CharsetSuggestion suggestCharset(const CodePointTally& text, const Charset& inUse);

// The set names and aliases nearest to name (by edit distance of the
// compared forms), as set names, each once; empty when none is near.
std::vector<const char*> nearestCharsetNames(std::string_view name);

}  // namespace quillon
