/*
 * Suggests character sets in two ways. suggestCharset scores the sets by how many of the missing
 * characters each would hold; nearestCharsetNames measures an unknown name against the set names
 * and aliases and keeps the closest. Both work on the constant tables behind allCharsets and
 * charsetAliases, so the pointers they return stay valid after the call.
 */
#include "text/charset_choice.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace quillon {
namespace {

bool isWindowsPage(const Charset& set) { return std::strncmp(set.name, "windows-", 8) == 0; }

std::size_t editDistance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // From column j on, row still holds the distances for i - 1. The old value is saved before
      // it is overwritten, as the next column needs it as its diagonal.
      std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

CharsetSuggestion suggestCharset(const CodePointTally& missing, const Charset& inUse) {
  std::uint64_t total = 0;
  for (const auto& [c, n] : missing) total += n;
  CharsetSuggestion best;
  // Windows code pages first, so that they win ties.
  for (int pass = 0; pass < 2; ++pass) {
    for (const Charset& set : allCharsets()) {
      // Sets are compared by address, so inUse must be an element of allCharsets; a copy would not
      // be left out.
      if (&set == &inUse || isWindowsPage(set) != (pass == 0)) continue;
      std::uint64_t held = 0;
      for (const auto& [c, n] : missing) held += charsetByte(set, c) >= 0 ? n : 0;
      if (held > best.held) best = {&set, held};
    }
  }
  if (best.held == 0 || 2 * best.held < total) return {};
  return best;
}

std::vector<const char*> nearestCharsetNames(std::string_view name) {
  const std::string key = foldedCharsetName(name);
  struct Candidate {
    std::size_t distance;
    const char* name;
  };
  std::vector<Candidate> candidates;
  for (const Charset& set : allCharsets()) {
    candidates.push_back({editDistance(key, foldedCharsetName(set.name)), set.name});
  }
  for (const CharsetAlias& a : charsetAliases()) {
    candidates.push_back({editDistance(key, a.alias), a.name});
  }
  // The limit below asks for at least 3 folded characters for one slip and 6 for two. "cp125" is
  // one step from each of cp1250 to cp1258, and such ties are all returned.
  std::size_t nearest = SIZE_MAX;
  for (const Candidate& c : candidates) nearest = std::min(nearest, c.distance);
  std::vector<const char*> names;
  // Near means a slip or two of the keys, not another name.
  if (nearest > 2 || nearest * 3 > key.size()) return names;
  for (const Candidate& c : candidates) {
    if (c.distance != nearest) continue;
    if (std::find_if(names.begin(), names.end(),
                     [&](const char* n) { return std::strcmp(n, c.name) == 0; }) == names.end()) {
      names.push_back(c.name);
    }
  }
  return names;
}

}  // namespace quillon
