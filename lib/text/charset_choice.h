// Choosing a set: which one would hold the characters a text's set
// lacked, and which known names come nearest a name that is not known.
#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "text/charset.h"

namespace quillon {

// Code points a set lacked, each with how often the text holds it.
using CodePointTally = std::unordered_map<char32_t, std::uint64_t>;

struct CharsetSuggestion {
  const Charset* set = nullptr;  // null: no set holds at least half of them
  std::uint64_t held = 0;        // how many of the characters it holds
};

// The set other than inUse that holds the most of the characters, when it
// holds at least half of them. Of sets that hold as many, the windows-
// code pages come first, in numeric order, as handhelds in those languages
// used them; then the others in the order allCharsets lists them.
CharsetSuggestion suggestCharset(const CodePointTally& missing, const Charset& inUse);

// The set names and aliases nearest to name (by edit distance of the
// compared forms), as set names, each once; empty when none is near.
std::vector<const char*> nearestCharsetNames(std::string_view name);

}  // namespace quillon
