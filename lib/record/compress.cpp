// The fast search. It gives the bytes of the plain scan, found another way.
//
// The answer at p is the longest L (3..cap) that occurs at some j in the
// window, at its smallest such j. Two ways find it, and a record starts
// with the first:
//
// - A scan of the window from its start, eight positions per word: three
//   words of the record, each compared with one of p's first three bytes,
//   flag the positions whose three bytes agree with p's, and each flagged
//   position is measured. The window's first position is tried on its own
//   before the scan; where it gives the cap, as it does all along a run of
//   one byte, that is the answer and nothing else is read. Runs and short
//   periods find their answers this way within a word or two.
// - Lists of the record's positions by a hash of their first three bytes,
//   each list in position order, so its first entry in the window whose
//   bytes agree with p's is the oldest start of a match of three or more.
//   That match may be longer, say M; the oldest start of a longer one lies
//   further along the same list, so the walk goes on, taking only strictly
//   longer matches, until it reaches p or the cap. The last start taken is
//   the oldest of those of the longest length, because an occurrence of a
//   longer string is also one of each shorter one. On text the walks are
//   short: most lists hold a few entries in a 2047-byte window.
//
// Building the lists costs a few instructions per byte of the record,
// paid once; a scan costs in proportion to the window. A record builds its
// lists when its scans have cost more than a fixed allowance and a share of
// the bytes encoded, and walks them from there on; text gets there within
// its first few dozen bytes, a run of one letter never does.
//
// The loops keep their state in local variables: the output is written
// through a byte pointer, which may alias anything, so state kept in memory
// would be reloaded after every output byte.
#include "record/compress.h"

#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <new>

#include "record/token_format.h"

namespace quillon {

namespace {

constexpr unsigned kHashBits = 13;
constexpr std::size_t kBuckets = std::size_t{1} << kHashBits;
static_assert(kMaxRecordSize <= UINT16_MAX, "positions are kept in 16 bits");

// The record is copied into a block with this many zero bytes after it, so
// that 8-byte loads at p + 8 (the furthest any load starts) stay inside.
constexpr std::size_t kPad = 24;

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

// Scans may read this many words per record, plus one for every four bytes
// encoded, before the record builds its lists.
constexpr std::size_t kScanAllowance = 64;

struct Tables {
  std::uint8_t bytes[kMaxRecordSize + kPad];  // the record, padded
  // The next entry of each position's list. The newest entry's is left as
  // it is: no walk passes p, and p is in its own list.
  std::uint16_t next[kMaxRecordSize];
  // The oldest entry of each list (while the lists are built: the oldest
  // from the position reached on); lists that no position of this record
  // has are left as an earlier record left them and never read.
  std::uint16_t head[kBuckets];
  // The oldest entry of each position's list in its window: where its walk
  // starts.
  std::uint16_t first[kMaxRecordSize];
};

// One set per thread, 37 KB: about the size of a first-level cache. Made
// on a thread's first record rather than with the thread, so that threads
// that never compress do not carry them; null when it cannot be had.
Tables* tablesOfThisThread() {
  thread_local std::unique_ptr<Tables> tables(new (std::nothrow) Tables());
  return tables.get();
}

// The 8 bytes at `at`, first byte lowest.
inline std::uint64_t load64(const std::uint8_t* at) {
  std::uint64_t v = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&v, at, 8);
  } else {
    for (int k = 0; k < 8; ++k) v |= std::uint64_t{at[k]} << (8 * k);
  }
  return v;
}

inline std::uint16_t load16(const std::uint8_t* at) {
  return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}
static_assert(kMaxMatch == 10, "a full-length match is one 8-byte and one 2-byte load");

// The list of the three bytes that start a word (its lowest three bytes).
inline std::uint32_t bucketOf(std::uint64_t word) {
  const auto key = static_cast<std::uint32_t>(word) & 0xFFFFFF;
  return (key * 0x9E3779B1u) >> (32 - kHashBits);
}

// Length of the common start of the bytes at j and at p (whose first 8
// bytes are word), at most cap; bytes past cap may be past the record's
// end, in the padding, and do not count. Away from the end (kNearEnd
// false) cap is kMaxMatch, which the count never passes.
template <bool kNearEnd>
inline std::size_t matchLength(const std::uint8_t* in, std::size_t j, std::size_t p,
                               std::uint64_t word, std::size_t cap) {
  const std::uint64_t diff = load64(in + j) ^ word;
  std::size_t m;
  if (diff != 0) {
    m = static_cast<std::size_t>(std::countr_zero(diff)) / 8;
  } else {
    // Eight agree; the bit set at byte kMaxMatch - 8 stops the count there.
    constexpr std::uint64_t kStop = std::uint64_t{1} << (8 * (kMaxMatch - 8));
    const std::uint64_t more = (load64(in + j + 8) ^ load64(in + p + 8)) | kStop;
    m = 8 + static_cast<std::size_t>(std::countr_zero(more)) / 8;
  }
  if (!kNearEnd) return m;
  return m < cap ? m : cap;
}

// The best start found so far at p, and its length; at == p for none.
struct Match {
  std::size_t at;
  std::size_t length;
};

// Looks at [from, p) in order for a start of a match longer than best's,
// taking each strictly longer one, and stops at the cap. Returns how many
// words it read.
template <bool kNearEnd>
inline std::size_t scanWindow(const std::uint8_t* in, std::size_t from, std::size_t p,
                              std::uint64_t word, std::size_t cap, Match& best) {
  const std::uint64_t first = kOnes * (word & 0xFF);
  const std::uint64_t second = kOnes * ((word >> 8) & 0xFF);
  const std::uint64_t third = kOnes * ((word >> 16) & 0xFF);
  std::size_t words = 0;
  for (std::size_t b = from; b < p; b += 8) {
    ++words;
    // Byte k of x is zero where the three bytes at b + k agree with p's.
    const std::uint64_t x =
        (load64(in + b) ^ first) | (load64(in + b + 1) ^ second) | (load64(in + b + 2) ^ third);
    // The high bit of every zero byte, and perhaps of some above one (a
    // borrow); those agree in fewer than three bytes and are measured out.
    std::uint64_t flags = (x - kOnes) & ~x & kHighs;
    if (p - b < 8) flags &= (std::uint64_t{1} << (8 * (p - b))) - 1;
    while (flags != 0) {
      const std::size_t j = b + static_cast<std::size_t>(std::countr_zero(flags)) / 8;
      const std::size_t m = matchLength<kNearEnd>(in, j, p, word, cap);
      if (m > best.length) {
        best = {j, m};
        if (m == cap) return words;
      }
      flags &= flags - 1;
    }
  }
  return words;
}

// Every position whose three bytes are inside the record goes into its
// list, and first[] is found for each. Built from the end backwards, each
// entry's successor is the head its list had so far, and once position i
// is in, each head is its list's oldest entry from i on: for k = i + 2047,
// whose window starts at i, that is first[k]. Positions whose window
// starts at 0 take the heads left at the end. Reading first[p] in the parse
// rather than hashing there keeps the hash and the head's load off the
// path from one position to the next.
void buildLists(Tables& t, std::size_t n) {
  const std::uint8_t* const in = t.bytes;
  std::uint16_t* const next = t.next;
  std::uint16_t* const head = t.head;
  std::uint16_t* const first = t.first;
  const std::size_t count = n - kMinMatch + 1;
  auto insert = [&](std::size_t i) {
    const std::uint32_t h = bucketOf(load64(in + i));
    next[i] = head[h];
    head[h] = static_cast<std::uint16_t>(i);
  };
  // Positions from late on start no position's window.
  const std::size_t late = count > kMaxDistance ? count - kMaxDistance : 0;
  std::size_t i = count;
  while (i > late) insert(--i);
  while (i > 0) {
    insert(--i);
    first[i + kMaxDistance] = head[bucketOf(load64(in + i + kMaxDistance))];
  }
  const std::size_t early = count < kMaxDistance ? count : kMaxDistance;
  for (std::size_t k = 0; k < early; ++k) first[k] = head[bucketOf(load64(in + k))];
}

// What a literal byte b that needs no escape writes, with a space pending
// or not: its first and second bytes (bits 0-15), how many of them count
// (bits 16-17) and whether a space is pending after it (bit 24). A pending
// space with b from 0x40 gives the pair byte, with anything else 0x20 then
// b; a space with none pending becomes pending; any other b is itself.
// Bytes that need an escape have only bit 31, so one test sends them aside.
constexpr std::uint32_t kEscapeStep = std::uint32_t{1} << 31;
constexpr auto kLiteralSteps = [] {
  std::array<std::array<std::uint32_t, 256>, 2> steps{};
  for (unsigned b = 0; b < 256; ++b) {
    const std::uint32_t plain = b | (b << 8);
    steps[0][b] = b == 0x20 ? std::uint32_t{1} << 24 : plain | (1u << 16);
    steps[1][b] = b >= 0x40 ? (b ^ 0x80u) | (1u << 16) : 0x20u | (b << 8) | (2u << 16);
    if (needsEscape(static_cast<std::uint8_t>(b))) steps[0][b] = steps[1][b] = kEscapeStep;
  }
  return steps;
}();

// The tokens of the plain scan's writer followed by its escape merge,
// written in one pass: an escaped literal joins the literal run just before
// it when nothing came between them and the run holds fewer than eight
// bytes.
struct RunWriter {
  std::uint8_t* out;
  std::size_t m = 0;
  bool pendingSpace = false;
  std::size_t runAt = 0;  // count byte of the literal run that may still grow
  bool runOpen = false;

  void escaped(std::uint8_t b) {
    if (pendingSpace) out[m++] = 0x20;
    pendingSpace = false;
    if (runOpen && out[runAt] < kMaxLiteralRun) {
      ++out[runAt];
    } else {
      runAt = m;
      out[m++] = 1;
      runOpen = true;
    }
    out[m++] = b;
  }

  void literal(std::uint8_t b) {
    const std::uint32_t step = kLiteralSteps[pendingSpace][b];
    if (step == kEscapeStep) {
      escaped(b);
      return;
    }
    // b is 0x00 or 0x09..0x7F, written by table rather than by branches,
    // as spaces come too irregularly in text to predict. Both bytes are
    // stored, and m counts the ones that belong (there is room:
    // m + 2 <= 2 * (p + 1)).
    out[m] = static_cast<std::uint8_t>(step);
    out[m + 1] = static_cast<std::uint8_t>(step >> 8);
    m += (step >> 16) & 3;
    pendingSpace = (step >> 24) != 0;
    runOpen = false;
  }

  void backReference(std::size_t distance, std::size_t length) {
    // A pending space is written first; stored always, counted if pending.
    out[m] = 0x20;
    m += pendingSpace;
    pendingSpace = false;
    std::size_t code = distance * 8 + (length - kMinMatch);
    out[m++] = static_cast<std::uint8_t>(0x80 + (code >> 8));
    out[m++] = static_cast<std::uint8_t>(code & 0xFF);
    runOpen = false;
  }

  std::size_t finish() {
    if (pendingSpace) out[m++] = 0x20;
    return m;
  }
};

// Matches may start at p only while three bytes and one more follow (a
// reference never covers the last byte). Away from the end, where
// kNearEnd is false, the cap is kMaxMatch.
template <bool kNearEnd>
inline std::size_t capAt(std::size_t n, std::size_t p) {
  return kNearEnd && n - p - 1 < kMaxMatch ? n - p - 1 : kMaxMatch;
}

inline std::size_t windowStart(std::size_t p) { return p > kMaxDistance ? p - kMaxDistance : 0; }

inline void encode(RunWriter& w, const std::uint8_t* in, std::size_t& p, const Match& best) {
  if (best.at == p) {
    w.literal(in[p++]);
  } else {
    w.backReference(p - best.at, best.length);
    p += best.length;
  }
}

// Encodes from p while p < stop by scans, until they have cost more than
// their allowance (then `spent` is set). Returns where it stopped.
template <bool kNearEnd>
std::size_t encodeByScans(const std::uint8_t* in, std::size_t n, RunWriter& writer, std::size_t p,
                          std::size_t stop, std::size_t& scanned, bool& spent) {
  RunWriter w = writer;
  while (p < stop) {
    const std::size_t cap = capAt<kNearEnd>(n, p);
    const std::size_t start = windowStart(p);
    const std::uint64_t word = load64(in + p);
    Match best{p, kMinMatch - 1};
    // The oldest position first, on its own: a full-length match there is
    // the answer.
    const std::size_t m = matchLength<kNearEnd>(in, start, p, word, cap);
    if (m >= kMinMatch) best = {start, m};
    if (!kNearEnd && m == cap) {
      // Along a run of one byte every position gives this: such references
      // are taken in a loop of their own while they last.
      w.backReference(p - start, cap);
      p += cap;
      while (p < stop) {
        const std::size_t s = windowStart(p);
        if (load64(in + s) != load64(in + p) || load16(in + s + 8) != load16(in + p + 8)) break;
        w.backReference(p - s, kMaxMatch);
        p += kMaxMatch;
      }
      continue;
    }
    if (m != cap) {
      scanned += scanWindow<kNearEnd>(in, start + 1, p, word, cap, best);
      if (scanned > kScanAllowance + p / 4) {
        encode(w, in, p, best);
        spent = true;
        break;
      }
    }
    encode(w, in, p, best);
  }
  writer = w;
  return p;
}

// Encodes from p while p < stop by walks of the lists. Returns where it
// stopped.
template <bool kNearEnd>
std::size_t encodeByLists(Tables& t, std::size_t n, RunWriter& writer, std::size_t p,
                          std::size_t stop) {
  const std::uint8_t* const in = t.bytes;
  const std::uint16_t* const next = t.next;
  const std::uint16_t* const first = t.first;
  RunWriter w = writer;
  while (p < stop) {
    const std::size_t cap = capAt<kNearEnd>(n, p);
    const std::uint64_t word = load64(in + p);
    std::size_t e = first[p];
    // Walking from the oldest, only a strictly longer match replaces the
    // best, so ties keep the earliest start. The body picks with selects
    // rather than branches: whether an entry is longer is as good as
    // random.
    std::size_t at = p;
    std::size_t length = kMinMatch - 1;
    while (e != p && length < cap) {
      const std::size_t l = matchLength<kNearEnd>(in, e, p, word, cap);
      const bool longer = l > length;
      at = longer ? e : at;
      length = longer ? l : length;
      e = next[e];
    }
    encode(w, in, p, {at, length});
  }
  writer = w;
  return p;
}

std::size_t compressRecordFast(Tables& t, const std::uint8_t* src, std::size_t n,
                               std::uint8_t* out) {
  if (n == 0) return 0;
  std::uint8_t* const in = t.bytes;
  std::memcpy(in, src, n);
  std::memset(in + n, 0, kPad);
  RunWriter w{out};
  // Position 0 has nothing before it.
  w.literal(in[0]);
  std::size_t p = 1;
  // Matches start below last; below far the cap is kMaxMatch.
  const std::size_t last = n > kMinMatch ? n - kMinMatch : 0;
  const std::size_t far = n > kMaxMatch + 1 ? n - kMaxMatch - 1 : 0;
  std::size_t scanned = 0;
  bool spent = false;
  p = encodeByScans<false>(in, n, w, p, far, scanned, spent);
  if (!spent) p = encodeByScans<true>(in, n, w, p, last, scanned, spent);
  if (spent) {
    buildLists(t, n);
    p = encodeByLists<false>(t, n, w, p, far);
    p = encodeByLists<true>(t, n, w, p, last);
  }
  while (p < n) w.literal(in[p++]);
  return w.finish();
}

}  // namespace

std::size_t compressBlock(const std::uint8_t* src, std::size_t n, std::uint8_t* out) {
  Tables* t = n <= kMaxRecordSize ? tablesOfThisThread() : nullptr;
  // Without its tables the plain scan gives the same bytes, more slowly.
  if (!t) return compressBlockReference(src, n, out);
  return compressRecordFast(*t, src, n, out);
}

}  // namespace quillon
