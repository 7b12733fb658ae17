/*
 * Builds test input from fixed rules: one function strings together words drawn from a seeded
 * generator, the other computes bytes from their index and adds a short tail.
 */
#include "testkit/sample_text.h"

#include <iterator>
#include <random>
#include <string>

namespace quillon::testkit {

Bytes sampleText(std::size_t n, std::uint32_t seed) {
  static const char* const kWords[] = {
      "the",    "of",    "and",      "to",     "a",        "in",    "that",  "was",
      "he",     "it",    "his",      "with",   "as",       "had",   "for",   "Quixote",
      "Sancho", "said",  "knight",   "squire", "windmill", "upon",  "which", "would",
      "there",  "their", "Dulcinea", "lady",   "good",     "great", "never"};
  // mt19937 gives the same sequence for a seed everywhere.
  std::mt19937 random(seed);
  Bytes out;
  // The last round starts below n and adds at most 11 bytes (an eight-letter word, then '.', CR,
  // LF), so the buffer never regrows.
  out.reserve(n + 16);
  while (out.size() < n) {
    const char* w = kWords[random() % std::size(kWords)];
    out.insert(out.end(), w, w + std::char_traits<char>::length(w));
    unsigned r = random() % 20;
    if (r == 0) {
      out.push_back('.');
      out.push_back('\r');
      out.push_back('\n');
    } else if (r == 1) {
      out.push_back(',');
      out.push_back(' ');
    } else {
      out.push_back(' ');
    }
  }
  // The cut to exactly n may split a word or a CR LF.
  out.resize(n);
  return out;
}

Bytes binarySample() {
  Bytes b;
  // i / 251 shifts the pattern: byte 251 is 222, not 221.
  for (int i = 0; i < 20000; ++i) b.push_back(static_cast<std::uint8_t>((i * 7 + i / 251) & 0xFF));
  for (std::uint8_t c : {'\r', '\n', '\r', 'x', '\r', '\0', '\x01', '\x08'}) b.push_back(c);
  return b;
}

}  // namespace quillon::testkit
