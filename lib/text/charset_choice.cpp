/*
 * Weighs the known character sets against a text's tally of code points, and an unknown set name
 * against the known ones. A suggestion is found by trial: the tally is written in each candidate
 * set and the losses are compared. A name is matched by edit distance between folded forms, so
 * case and separators cost nothing.
 */
#include "text/charset_choice.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "text/unicode.h"

namespace quillon {
namespace {

bool isWindowsPage(const Charset& set) { return std::strncmp(set.name, "windows-", 8) == 0; }

// Levenshtein distance kept in a single row: before row[j] is overwritten it holds the value from
// above, and diagonal the one above and to the left. "cp125" against "cp1250" gives 1.
std::size_t editDistance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

std::uint64_t charactersLost(const CodePointTally& text, const Charset& set) {
  std::vector<std::uint8_t> scratch;
  std::uint64_t lost = 0;
  for (const auto& [c, n] : text) {
    scratch.clear();
    if (!writeInCharset(set, c, scratch)) lost += n;
  }
  return lost;
}

CharsetSuggestion suggestCharset(const CodePointTally& text, const Charset& inUse) {
  std::vector<const Charset*> order;
  for (const Charset& set : allCharsets()) order.push_back(&set);
  // Two sets that are not windows- pages compare equal, so the stable sort keeps their listed
  // order. Page numbers compare as integers, since as text "1250" would precede "874".
  std::stable_sort(order.begin(), order.end(), [](const Charset* a, const Charset* b) {
    const bool wa = isWindowsPage(*a);
    const bool wb = isWindowsPage(*b);
    if (wa != wb) return wa;
    return wa && std::atoi(a->name + 8) < std::atoi(b->name + 8);
  });
  CharsetSuggestion best;
  best.lostInUse = charactersLost(text, inUse);
  // Starting from the loss in use, the strict comparison below accepts only an improvement, and
  // the earliest set in order wins a tie.
  best.lost = best.lostInUse;
  if (best.lostInUse == 0) return best;
  for (const Charset* set : order) {
    if (set == &inUse) continue;
    const std::uint64_t lost = charactersLost(text, *set);
    if (lost < best.lost) {
      best.set = set;
      best.lost = lost;
    }
  }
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
  std::size_t nearest = SIZE_MAX;
  for (const Candidate& c : candidates) nearest = std::min(nearest, c.distance);
  // Stays empty unless the distance is at most 2 and at most a third of the key: five characters
  // allow one edit, six allow two.
  std::vector<const char*> names;
  // Near means a slip or two of the keys, not another name.
  if (nearest > 2 || nearest * 3 > key.size()) return names;
  for (const Candidate& c : candidates) {
    if (c.distance != nearest) continue;
    // Several aliases can lead to one set, so names are compared by content.
    if (std::find_if(names.begin(), names.end(),
                     [&](const char* n) { return std::strcmp(n, c.name) == 0; }) == names.end()) {
      names.push_back(c.name);
    }
  }
  return names;
}

}  // namespace quillon
