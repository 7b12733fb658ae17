// The fast search against the plain scan: both must give the same bytes for
// every input, and those bytes must decode to the input.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "record/decompress.h"
#include "record/text.h"
#include "record/token_format.h"
#include "support/test_support.h"
#include "testkit/corpus.h"

namespace quillon::test {
namespace {

constexpr std::size_t kPiece = 4096;

// Checks every kPiece-byte piece of text, as the writer cuts it, raw and
// after the line-end clean-up the writer applies by default.
void verifyPieces(const Bytes& text, const std::string& label) {
  for (std::size_t at = 0; at < text.size(); at += kPiece) {
    Bytes piece(text.begin() + static_cast<std::ptrdiff_t>(at),
                text.begin() + static_cast<std::ptrdiff_t>(std::min(text.size(), at + kPiece)));
    std::string where = label + " at " + std::to_string(at);
    verifyRoundTrip(piece, where);
    verifyRoundTrip(cleaned(piece), where + " cleaned");
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// n bytes drawn from the first `alphabet` bytes of `symbols`.
Bytes randomOver(const Bytes& symbols, std::size_t alphabet, std::size_t n, std::uint32_t seed) {
  std::mt19937 random(seed);
  Bytes b(n);
  for (auto& c : b) c = symbols[random() % alphabet];
  return b;
}

Bytes allBytes() {
  Bytes b(256);
  for (std::size_t i = 0; i < 256; ++i) b[i] = static_cast<std::uint8_t>(i);
  return b;
}

// Bytes that travel in literal runs: 0x01..0x08 and 0x80..0xFF.
Bytes escapeBytes() {
  Bytes b;
  for (unsigned v = 1; v <= 0xFF; ++v) {
    if (v <= 8 || v >= 0x80) b.push_back(static_cast<std::uint8_t>(v));
  }
  return b;
}

// Filler in which no three bytes repeat: each pair of printable bytes once.
Bytes distinctFiller(std::size_t n) {
  Bytes b;
  for (std::uint8_t hi = 0x21; b.size() < n; ++hi) {
    for (std::uint8_t lo = 0x21; lo < 0x7F && b.size() < n; ++lo) {
      b.push_back(hi);
      b.push_back(lo);
    }
  }
  b.resize(n);
  return b;
}

// `pattern` at 0, filler, then `pattern` again starting `distance` bytes
// after the first, then `after`.
Bytes repeatAfter(const std::string& pattern, std::size_t distance, const std::string& after) {
  Bytes b = bytesOf(pattern);
  Bytes filler = distinctFiller(distance > b.size() ? distance - b.size() : 0);
  b.insert(b.end(), filler.begin(), filler.end());
  b.resize(distance);
  Bytes tail = bytesOf(pattern + after);
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

TEST(CompressDifferential, EveryPieceOfGeneratedText) {
  for (std::uint32_t seed : {1u, 2u, 3u}) {
    verifyPieces(sampleText(64 * 1024, seed), "sample text seed " + std::to_string(seed));
  }
}

// The sample book in the tree: real prose with CR LF line ends.
TEST(CompressDifferential, EveryPieceOfTheSample) {
  const Bytes book = readFile(sourcePath("samples/alice29.txt"));
  ASSERT_EQ(book.size(), 152089u);
  verifyPieces(book, "alice29.txt");
}

// The corpus beside the tree (or in QUILLON_CORPUS) is optional: without
// it the test reports itself skipped.
// The corpus beside the tree where there is one; the books kept in the
// tree wherever it is cloned.
TEST(CompressDifferential, EveryPieceOfTheCorpus) {
  for (const auto& t : testkit::corpusTexts(sourcePath(""))) verifyPieces(t.bytes, t.name);
  for (const char* book :
       {"tests/fixtures/unwrap/don-quixote.txt", "tests/fixtures/unwrap/paradise-lost.txt"}) {
    verifyPieces(readFile(sourcePath(book)), book);
  }
}

TEST(CompressDifferential, RandomRecordsOfVariedAlphabets) {
  struct Alphabet {
    const char* label;
    Bytes symbols;
  };
  const Alphabet alphabets[] = {
      {"letters", bytesOf("abcdefghijklmnopqrstuvwxyz")},
      {"space-heavy", bytesOf("    ee  tt aa AB@`\x7F")},
      {"all bytes", allBytes()},
      {"escapes", escapeBytes()},
      {"escapes and plain", bytesOf("\x80\x01x\x81 y")},
  };
  const std::size_t sizes[] = {1, 2, 3, 4, 7, 64, 1000, 2047, 2048, 2049, 4095, 4096};
  std::uint32_t seed = 0;
  for (const Alphabet& a : alphabets) {
    for (std::size_t alphabet : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4},
                                 std::size_t{8}, a.symbols.size()}) {
      if (alphabet > a.symbols.size()) continue;
      for (std::size_t n : sizes) {
        verifyRoundTrip(randomOver(a.symbols, alphabet, n, ++seed),
                        std::string(a.label) + " alphabet " + std::to_string(alphabet) +
                            " length " + std::to_string(n));
        if (HasFatalFailure()) return;
      }
    }
  }
}

// Records of every length from 0 to 40 made by several generators.
TEST(CompressDifferential, EveryShortLength) {
  struct Maker {
    const char* label;
    std::function<Bytes(std::size_t)> make;
  };
  const Maker makers[] = {
      {"one byte", [](std::size_t n) { return Bytes(n, 'a'); }},
      {"spaces", [](std::size_t n) { return Bytes(n, ' '); }},
      {"zeros", [](std::size_t n) { return Bytes(n, 0); }},
      {"0x80", [](std::size_t n) { return Bytes(n, 0x80); }},
      {"text", [](std::size_t n) { return sampleText(n, 7); }},
      {"two letters", [](std::size_t n) { return randomOver(bytesOf("ab"), 2, n, 11); }},
      {"escapes",
       [](std::size_t n) { return randomOver(escapeBytes(), escapeBytes().size(), n, 13); }},
      {"space pairs", [](std::size_t n) { return randomOver(bytesOf(" A"), 2, n, 17); }},
  };
  for (const Maker& m : makers) {
    for (std::size_t n = 0; n <= 40; ++n) {
      verifyRoundTrip(m.make(n), std::string(m.label) + " length " + std::to_string(n));
      if (HasFatalFailure()) return;
    }
  }
}

TEST(CompressDifferential, RunsAndPeriods) {
  for (std::size_t n : {41u, 100u, 2047u, 2048u, 2049u, 4095u, 4096u}) {
    for (std::uint8_t b : {std::uint8_t{'a'}, std::uint8_t{' '}, std::uint8_t{0},
                           std::uint8_t{0x80}, std::uint8_t{0x05}}) {
      verifyRoundTrip(Bytes(n, b), "run of " + std::to_string(b) + " length " + std::to_string(n));
    }
    // Periods around the longest match length give many candidates of the
    // same length: the earliest must win.
    for (std::size_t period = 2; period <= 13; ++period) {
      Bytes b(n);
      for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>('a' + i % period);
      verifyRoundTrip(b, "period " + std::to_string(period) + " length " + std::to_string(n));
    }
  }
}

// Kinds of input where matches come at once or not at all, and records
// that change kind part way: the search starts each record with scans of
// the window and turns to its lists when those cost too much.
TEST(CompressDifferential, KindsOfInput) {
  // n bytes: a run of `letter`, its last `tail` bytes replaced by `with`
  // repeated.
  auto runThen = [](std::size_t n, char letter, std::size_t tail, const std::string& with) {
    Bytes b(n - std::min(n, tail), static_cast<std::uint8_t>(letter));
    for (std::size_t k = 0; b.size() < n; ++k)
      b.push_back(static_cast<std::uint8_t>(with[k % with.size()]));
    return b;
  };
  auto words = [](std::size_t n, const std::vector<std::string>& vocabulary, const char* gap,
                  std::uint32_t seed) {
    std::mt19937 random(seed);
    Bytes b;
    while (b.size() < n) {
      Bytes w = bytesOf(vocabulary[random() % vocabulary.size()] + gap);
      b.insert(b.end(), w.begin(), w.end());
    }
    b.resize(n);
    return b;
  };
  struct Maker {
    const char* label;
    std::function<Bytes(std::size_t)> make;
  };
  const Maker makers[] = {
      {"run, other last byte", [&](std::size_t n) { return runThen(n, 'a', 1, "b"); }},
      {"run, other last 3", [&](std::size_t n) { return runThen(n, 'a', 3, "xyz"); }},
      {"run, other last 11", [&](std::size_t n) { return runThen(n, 'a', 11, "b"); }},
      {"run, then text", [&](std::size_t n) { return runThen(n, 'a', n / 3, "the cat sat on "); }},
      {"run, then escapes", [&](std::size_t n) { return runThen(n, 'a', 40, "\x80\x81 \x05"); }},
      {"run of spaces, then A", [&](std::size_t n) { return runThen(n, ' ', 1, "A"); }},
      {"text, then run",
       [&](std::size_t n) {
         Bytes b = sampleText(n / 2, 41);
         b.resize(n, 'a');
         return b;
       }},
      {"run broken once",
       [](std::size_t n) {
         Bytes b(n, 'a');
         if (n > 0) b[n * 2 / 3] = 'b';
         return b;
       }},
      {"words, three spaces",
       [&](std::size_t n) {
         return words(n, {"le", "la", "de", "\xc3\xa9t\xc3\xa9", "mais"}, "   ", 43);
       }},
      {"small vocabulary",
       [&](std::size_t n) {
         return words(n, {"to", "be", "or", "not"}, " ", 47);
       }},
      {"digits", [](std::size_t n) { return randomOver(bytesOf("0123456789"), 10, n, 53); }},
      {"random bytes", [](std::size_t n) { return randomOver(allBytes(), 256, n, 59); }},
  };
  for (const Maker& m : makers) {
    for (std::size_t n :
         {5u, 16u, 17u, 30u, 100u, 2047u, 2048u, 2049u, 2058u, 2070u, 4095u, 4096u}) {
      verifyRoundTrip(m.make(n), std::string(m.label) + " length " + std::to_string(n));
      if (HasFatalFailure()) return;
    }
  }
}

// Many earlier copies of the same string, some longer than others, at
// distances on both sides of the window's edge.
TEST(CompressDifferential, TiesAndTheWindowEdge) {
  struct Case {
    const char* pattern;
    std::size_t distance;
    const char* after;
  };
  const Case cases[] = {
      {"xyz", 2047, "!"},
      {"xyz", 2048, "!"},
      {"xyz", 2046, "!"},
      {"abcdefghij", 2047, "!"},
      {"abcdefghij", 2048, "!"},
      {"abcdefghijk", 2040, "!"},
      {"abcdefghijkl", 2047, ""},
      {"abcd", 2047, "abcd!"},
      {"  A", 2047, "!"},
      {"\x80\x81\x82", 2047, "!"},
      {"\x80\x81\x82\x83", 2048, "\x80"},
  };
  for (const Case& c : cases) {
    verifyRoundTrip(repeatAfter(c.pattern, c.distance, c.after),
                    std::string(c.pattern) + " at distance " + std::to_string(c.distance));
  }
  // A stem repeated with endings of every length: each later copy has
  // several earlier ones of each length to choose from.
  std::mt19937 random(3);
  for (std::size_t spacing : {5u, 50u, 700u, 2040u}) {
    Bytes b;
    while (b.size() < 4096 + 2000) {
      Bytes stem = bytesOf("stemword");
      b.insert(b.end(), stem.begin(), stem.begin() + 3 + random() % 6);
      for (std::size_t k = random() % spacing; k > 0; --k)
        b.push_back(static_cast<std::uint8_t>('A' + random() % 26));
    }
    verifyRoundTrip(Bytes(b.begin(), b.begin() + 4096), "stems spaced " + std::to_string(spacing));
    verifyRoundTrip(b, "stems spaced " + std::to_string(spacing) + ", long");
  }
}

// Inputs longer than a record: compressBlock hands them to the plain scan.
TEST(CompressDifferential, LongerThanARecord) {
  verifyRoundTrip(sampleText(200000, 9), "long text");
  verifyRoundTrip(randomOver(bytesOf("abcd"), 4, 70000, 21), "long four letters");
  verifyRoundTrip(randomOver(allBytes(), 256, 30000, 22), "long random bytes");
  verifyRoundTrip(Bytes(70000, ' '), "long run of spaces");
  // Words from a large vocabulary, so that many lists are left untouched
  // for thousands of positions and then asked again.
  std::mt19937 random(23);
  Bytes words;
  while (words.size() < 100000) {
    unsigned w = random() % 3000;
    for (int k = 0; k < 4; ++k) {
      words.push_back(static_cast<std::uint8_t>('a' + w % 26));
      w /= 26;
    }
    words.push_back(' ');
  }
  verifyRoundTrip(words, "large vocabulary");
}

// The decoder and the line-end transforms work a word at a time away from
// the end of their input; these compare them with the test models, which
// walk the same rules a byte at a time, on long inputs whose faults and
// special bytes fall anywhere.
TEST(DecodeDifferential, DamagedAndSoundRecords) {
  std::mt19937 random(31);
  std::vector<Bytes> records;
  for (std::uint32_t seed = 1; seed <= 4; ++seed)
    records.push_back(compressed(sampleText(4096, seed)));
  records.push_back(compressed(randomOver(escapeBytes(), escapeBytes().size(), 3000, 5)));
  records.push_back(compressed(Bytes(4096, 'a')));
  for (int k = 0; k < 200; ++k) {
    Bytes noise(16 + random() % 400);
    for (auto& b : noise) b = static_cast<std::uint8_t>(random());
    records.push_back(noise);
  }
  for (std::size_t r = 0; r < records.size(); ++r) {
    for (int variant = 0; variant < 40; ++variant) {
      Bytes in = records[r];
      if (variant % 2 == 1 && !in.empty())
        in[random() % in.size()] = static_cast<std::uint8_t>(random());
      if (variant % 4 >= 2 && !in.empty()) in.resize(random() % in.size());
      std::string label = "record " + std::to_string(r) + " variant " + std::to_string(variant);
      const testkit::TokenWalk want = testkit::walkTokens(in);
      const bool damaged = want.fault != testkit::WalkFault::none;
      Bytes out(decompressBound(in.size()));
      DecodeResult got = decompressBlock(in.data(), in.size(), out.data(), out.size());
      ASSERT_EQ(got.damaged, damaged) << label;
      if (damaged) {
        ASSERT_EQ(got.damageOffset, want.faultOffset) << label;
      }
      out.resize(got.length);
      ASSERT_EQ(out, want.decoded) << label;
    }
  }
}

TEST(TextDifferential, CleanAndExpandOnLongInputs) {
  const Bytes symbols = bytesOf("ab \r\n\t\x01\x08\x09\x0C\x0D\x0E\x80\xFF");
  std::mt19937 random(37);
  for (int k = 0; k < 300; ++k) {
    // Mostly letters with special bytes at random spacing.
    Bytes in(random() % 200);
    for (auto& b : in) b = random() % 8 == 0 ? symbols[random() % symbols.size()] : 'x';
    ASSERT_EQ(cleaned(in), testkit::cleanPiece(in)) << hexOf(in);
    ASSERT_EQ(expanded(in), testkit::expandRecord(in)) << hexOf(in);
  }
}

}  // namespace
}  // namespace quillon::test
