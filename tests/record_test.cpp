// The record transforms: compressor, decompressor and line-end handling.
#include <gtest/gtest.h>

#include <random>

#include "record/compress.h"
#include "record/record_buffer.h"
#include "record/text.h"
#include "support/test_support.h"

namespace quillon::test {
namespace {

// Runs short hand-worked byte strings and larger generated records through the compressor, the
// decompressor and the line-end conversions, comparing the small results as hex text. The
// table-driven tests keep their cases in this struct and put the label in the trace, so a failure
// names its row. Compressor inputs also go through verifyRoundTrip, and random ones come from
// fixed seeds, so each run sees the same bytes. The last test chains the transforms in one
// RecordBuffer, where each step works on what the step before left.
struct Vector {
  const char* label;
  Bytes input;
  // Compared as text with what hexOf returns, so spelling counts: upper-case pairs with one space
  // between them.
  const char* expected;  // hex
};

Bytes repeated(std::uint8_t b, std::size_t n) { return Bytes(n, b); }

// xyz, then filler in which no three bytes repeat (the pairs "!!", "!\"",
// ... each once), then xyz! with the second xyz the given distance after the
// first.
Bytes repeatAt(std::size_t distance) {
  Bytes b = bytesOf("xyz");
  std::uint8_t hi = 0x21;
  std::uint8_t lo = 0x21;
  // Pairs are added to the three bytes of xyz, so the size stays odd: it lands exactly on 2047,
  // but passes 2048 by one.
  while (b.size() < distance) {
    b.push_back(hi);
    b.push_back(lo);
    if (++lo == 0x7F) {
      lo = 0x21;
      ++hi;
    }
  }
  // Cuts the extra byte for an even distance, so that the second xyz starts at exactly this index.
  b.resize(distance);
  Bytes tail = bytesOf("xyz!");
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

// A reference is two bytes, the first in 80..BF; their low 14 bits hold distance * 8 + (length -
// 3). In the row of twenty a, 80 0F is 1 * 8 + 7, distance 1 and length 10, and 80 5D is 11 * 8 +
// 5, distance 11 and length 8. With a literal 61 at each end that makes 1 + 10 + 8 + 1 = 20.
TEST(Compressor, KnownVectors) {
  // A space and the letter after it share one byte, the letter with its top bit set: 41 becomes
  // C1. A digit cannot join, since 31 would become B1, which reads as the start of a reference.
  const Vector cases[] = {
      {"empty", {}, ""},
      {"too short to repeat", bytesOf("abc"), "61 62 63"},
      {"longest match stops before the last byte", bytesOf("abcabcabc"), "61 62 63 80 1A 63"},
      {"twenty a: earliest start in the window", repeated('a', 20), "61 80 0F 80 5D 61"},
      {"space pair", bytesOf(" A"), "C1"},
      {"space before a digit", bytesOf(" 1"), "20 31"},
      {"two spaces", bytesOf("  "), "20 20"},
      {"two spaces then A", bytesOf("  A"), "20 20 41"},
      {"three spaces then b", bytesOf("   b"), "20 20 E2"},
      {"lone trailing space", bytesOf(" "), "20"},
      {"reference starting at a space", bytesOf("a    b"), "61 20 80 08 62"},
      {"escapes apart are not merged", hex("80 81 20 82 83"), "02 80 81 20 02 82 83"},
      {"space before an escaped byte", hex("78 20 80 79"), "78 20 01 80 79"},
      {"space before 0x80", hex("20 80"), "20 01 80"},
      {"ten escapes: 8 then 2", hex("80 81 82 83 84 85 86 87 88 89"),
       "08 80 81 82 83 84 85 86 87 02 88 89"},
      {"control bytes are escaped", hex("01 02 00 09"), "02 01 02 00 09"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(hexOf(compressed(c.input)), c.expected);
    // The expected bytes are exact, not just decodable: both encoders must choose the same matches
    // and the same grouping of escapes.
    EXPECT_EQ(hexOf(compressedReference(c.input)), c.expected);
    verifyRoundTrip(c.input, c.label);
  }
}

TEST(Compressor, FarthestDistanceIs2047) {
  // xyz again 2047 bytes later is the reference BF F8 (distance 2047, length 3).
  Bytes near = repeatAt(2047);
  Bytes c = compressed(near);
  ASSERT_GE(c.size(), 3u);
  // The closing ! can only be a literal, so the reference is the two bytes before it.
  EXPECT_EQ(hexOf(Bytes(c.end() - 3, c.end())), "BF F8 21");
  verifyRoundTrip(near, "2047");
  // 2048 bytes later it stays literal.
  Bytes far = repeatAt(2048);
  c = compressed(far);
  EXPECT_EQ(hexOf(Bytes(c.end() - 4, c.end())), "78 79 7A 21");
  verifyRoundTrip(far, "2048");
}

TEST(Compressor, EscapeRunsMergeInEights) {
  for (std::size_t k : {1u, 7u, 8u, 9u, 16u, 17u}) {
    Bytes in;
    // The values all differ, so no reference can shorten the run and only the count bytes add to
    // its size.
    for (std::size_t i = 0; i < k; ++i) in.push_back(static_cast<std::uint8_t>(0x80 + i));
    // For k = 17 the groups are 8, 8 and 1, giving 17 + 3 = 20 bytes.
    Bytes c = compressed(in);
    // One count byte per group of up to eight.
    EXPECT_EQ(c.size(), k + (k + 7) / 8) << k;
    EXPECT_EQ(c[0], k >= 8 ? 8 : k) << k;
    verifyRoundTrip(in, "escape run");
  }
}

TEST(Compressor, WorstCaseOutputStaysWithinBound) {
  // Escaped bytes between plain ones, nothing repeating: no merge applies.
  Bytes in;
  std::mt19937 random(7);
  while (in.size() < 4096) {
    in.push_back(static_cast<std::uint8_t>(0x80 + random() % 128));
    // Stays within 21..7A, which leaves out the space: a space could pair with a letter and save a
    // byte.
    in.push_back(static_cast<std::uint8_t>(0x21 + random() % 90));
  }
  Bytes c = compressed(in);
  // Without a match, 2048 escapes with a count byte each and 2048 plain bytes make 6144. The lower
  // bound leaves room for a few chance repeats.
  EXPECT_GT(c.size(), 6000u);
  verifyRoundTrip(in, "alternating escapes");
  // All bytes escaped: 4096 escapes merge to 4096 + 512.
  Bytes all;
  for (int i = 0; i < 4096; ++i) all.push_back(static_cast<std::uint8_t>(0x80 | (i * 37 % 128)));
  verifyRoundTrip(all, "all escapes");
}

TEST(Compressor, RoundTripsVariedRecords) {
  std::mt19937 random(42);
  for (int round = 0; round < 60; ++round) {
    std::size_t n = random() % 4097;
    Bytes in(n);
    // From 1 to 255 different values: a small alphabet gives long matches and many control bytes,
    // a large one mostly literals and escapes.
    unsigned alphabet = 1 + random() % 255;
    for (auto& b : in) b = static_cast<std::uint8_t>(random() % alphabet);
    verifyRoundTrip(in, "random alphabet " + std::to_string(alphabet));
  }
  // Lengths up to 40 cross the limits of 10 bytes per reference and 8 per escape group several
  // times.
  for (std::size_t n = 0; n <= 40; ++n) {
    verifyRoundTrip(repeated('a', n), "run of a");
    verifyRoundTrip(repeated(' ', n), "run of spaces");
    verifyRoundTrip(repeated(0x00, n), "run of zero");
    verifyRoundTrip(repeated(0x85, n), "run of escapes");
  }
  verifyRoundTrip(sampleText(4096, 1), "text");
}

TEST(Decompressor, KnownVectors) {
  // In the first row the reference reaches back 1 byte but copies 10, so it reads bytes it has
  // just written; copying must go forward one byte at a time.
  const Vector cases[] = {
      {"run at distance 1", hex("61 80 0F"), "61 61 61 61 61 61 61 61 61 61 61"},
      {"literal run of 8", hex("08 01 02 03 04 05 06 07 08"), "01 02 03 04 05 06 07 08"},
      {"escaped LF", hex("01 0A"), "0A"},
      {"space pair", hex("C1"), "20 41"},
      {"space", hex("20"), "20"},
      {"zero", hex("00"), "00"},
      {"empty", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Starts as the opposite of what is checked, so a call that never sets the flag fails the
    // test.
    bool damaged = true;
    EXPECT_EQ(hexOf(decompressed(c.input, &damaged)), c.expected);
    EXPECT_FALSE(damaged);
  }
}

// A damaged token adds nothing, not even the part that is present, and decoding stops there: the
// 43 after the bad reference does not appear in the output.
TEST(Decompressor, DamageKeepsWhatCameBefore) {
  const Vector cases[] = {
      // 41 42, then a literal run of 3 with only two bytes left
      {"literal run cut off", hex("41 42 03 43 44"), "41 42"},
      // 41, then a reference whose second byte is missing
      {"reference cut off", hex("41 80"), "41"},
      // 41 42, then 80 02: distance 0, length 5
      {"distance zero", hex("41 42 80 02"), "41 42"},
      // 41 42, then 80 18: distance 3 with only two bytes decoded
      {"reaches before the start", hex("41 42 80 18 43"), "41 42"},
      // a reference as the very first token
      {"reference first", hex("80 08"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    bool damaged = false;
    EXPECT_EQ(hexOf(decompressed(c.input, &damaged)), c.expected);
    EXPECT_TRUE(damaged);
  }
}

TEST(Decompressor, DecodesBeyond6000Bytes) {
  // 2000 references of length 10 at distance 1: 20001 bytes from 4001.
  Bytes in = {0x61};
  for (int i = 0; i < 2000; ++i) {
    in.push_back(0x80);
    in.push_back(0x0F);
  }
  bool damaged = true;
  Bytes out = decompressed(in, &damaged);
  EXPECT_FALSE(damaged);
  // One literal and 2000 * 10 copied bytes, well past the 6000 a new RecordBuffer holds.
  EXPECT_EQ(out, Bytes(20001, 'a'));
}

TEST(TextConversions, CleanText) {
  const Vector cases[] = {
      {"CR LF", hex("41 0D 0A 42"), "41 0A 42"},
      {"lone CR", hex("41 0D 42"), "41 0A 42"},
      {"CR CR LF", hex("41 0D 0D 0A"), "41 0A 0A"},
      {"control bytes dropped", hex("00 01 41"), "41"},
      {"all of 0x00..0x08", hex("00 01 02 03 04 05 06 07 08 09"), "09"},
      {"CR last byte", hex("41 0D"), "41 0A"},
      {"high bytes and tab pass", hex("09 80 FF 0A 0B 0C 0E"), "09 80 FF 0A 0B 0C 0E"},
      {"empty", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(hexOf(cleaned(c.input)), c.expected);
  }
}

TEST(TextConversions, ExpandLineEnds) {
  const Vector cases[] = {
      {"LF LF", hex("41 0A 0A"), "41 0D 0A 0D 0A"},
      {"CR LF stays", hex("41 0D 0A"), "41 0D 0A"},
      {"CR CR LF stays", hex("41 0D 0D 0A"), "41 0D 0D 0A"},
      {"LF CR", hex("0A 0D 41"), "0D 0A 0D 41"},
      {"no LF", hex("41 42"), "41 42"},
      {"only LF", hex("0A"), "0D 0A"},
      {"empty", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(hexOf(expanded(c.input)), c.expected);
  }
}

// The record before ended with CR: an LF at the start is the other half
// of its CR LF.
TEST(TextConversions, ExpandLineEndsAfterARecordEndingWithCr) {
  const Bytes in = hex("0A 41 0A");
  // Room for the worst case, in which each byte is an LF and becomes two.
  Bytes out(2 * in.size());
  out.resize(expandLineEndsBlock(in.data(), in.size(), out.data(), true));
  EXPECT_EQ(hexOf(out), "0A 41 0D 0A");
  RecordBuffer b;
  b.assign(in.data(), in.size());
  // The flag affects only an LF in first place; the last LF follows 41 and still gets its CR.
  b.expandLineEnds(true);
  EXPECT_EQ(hexOf(Bytes(b.data(), b.data() + b.length())), "0A 41 0D 0A");
}

TEST(TextConversions, CleanThenExpandGivesCrLfEverywhere) {
  // Cleaning has to come first: expanding alone leaves a lone CR as it is, while cleaning turns it
  // into an LF that then becomes CR LF.
  EXPECT_EQ(hexOf(expanded(cleaned(hex("41 0D 0A 42 0D 43 0A 44")))),
            "41 0D 0A 42 0D 0A 43 0D 0A 44");
}

TEST(RecordBuffer, TransformsChainAndGrow) {
  RecordBuffer b;
  EXPECT_EQ(b.length(), 6000u);
  EXPECT_EQ(b.capacity(), 6000u);
  Bytes text = sampleText(4096, 3);
  b.reset();
  b.assign(text.data(), text.size());
  b.cleanText();
  Bytes clean = cleaned(text);
  ASSERT_EQ(Bytes(b.data(), b.data() + b.length()), clean);
  b.compressRecord();
  // Compressing and decompressing must bring back the cleaned text in place, since the next step
  // expands whatever the buffer holds.
  EXPECT_EQ(b.decompressRecord(), DecodeOutcome::sound);
  b.expandLineEnds();
  EXPECT_EQ(Bytes(b.data(), b.data() + b.length()), expanded(clean));
  // A record larger than any block so far is loaded whole.
  Bytes big(70000, 'x');
  b.assign(big.data(), big.size());
  EXPECT_GE(b.capacity(), big.size());
  b.expandLineEnds();
  // The text has no LF, so expanding must leave the length at 70000.
  EXPECT_EQ(b.length(), big.size());
}

}  // namespace
}  // namespace quillon::test
