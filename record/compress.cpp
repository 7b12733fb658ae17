// The fast search. It gives the bytes of the plain scan, found another way.
//
// The answer at p is the longest L (3..cap) that occurs at some j in the
// window, at its smallest such j. Earlier positions are kept in lists by a
// hash of their first three bytes, each list in position order, so its
// first entry in the window whose bytes agree with p's is the oldest start
// of a match of three or more. That match may be longer, say M; the oldest
// start of a longer one lies further along the same list, so the walk goes
// on, taking only strictly longer matches, until the list ends or the cap
// is reached. The last start taken is the oldest of those of the longest
// length, because an occurrence of a longer string is also one of each
// shorter one. On text the walks are short: most lists hold a few entries
// in a 2047-byte window.
//
// A record puts all its positions in 16-bit lists before the parse, in
// tables that fit the first-level cache.
//
// The loops keep their state in local variables: the output is written
// through a byte pointer, which may alias anything, so state kept in memory
// would be reloaded after every output byte.
#include "record/compress.h"

#include <array>
#include <bit>
#include <cstring>

#include "record/token_format.h"

namespace quillon {

namespace {

// Positions this far from the end can load 8 bytes at p, or at any earlier
// position, without passing the end.
constexpr std::size_t kMargin = 16;

// The 8 bytes at i, first byte lowest. Near the end (kNearEnd) fewer are
// read and the rest are zero; callers use only bytes below n.
template <bool kNearEnd>
inline std::uint64_t load64(const std::uint8_t* src, std::size_t i, std::size_t n) {
  std::uint64_t v = 0;
  if (std::endian::native == std::endian::little && !kNearEnd) {
    std::memcpy(&v, src + i, 8);
  } else {
    for (std::size_t k = 0; k < 8 && i + k < n; ++k) v |= std::uint64_t{src[i + k]} << (8 * k);
  }
  return v;
}

// Length of the common start of the bytes at j and at p (whose 8 bytes are
// word), at most cap (cap < n - p: every byte compared is below n).
template <bool kNearEnd>
inline std::size_t matchLength(const std::uint8_t* src, std::size_t n, std::size_t j, std::size_t p,
                               std::uint64_t word, std::size_t cap) {
  std::uint64_t diff = load64<kNearEnd>(src, j, n) ^ word;
  std::size_t m;
  if (diff != 0) {
    m = static_cast<std::size_t>(std::countr_zero(diff)) / 8;
    // Away from the end cap is kMaxMatch, above any m found in one word.
    if (!kNearEnd) return m;
  } else {
    m = 8;
    while (m < cap && src[j + m] == src[p + m]) ++m;
  }
  return m < cap ? m : cap;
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

// The tokens of TokenWriter followed by mergeEscapes, written in one pass:
// an escaped literal joins the literal run just before it when nothing came
// between them and the run holds fewer than eight bytes.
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

// Every position is put in the lists before the parse starts, as 16-bit positions in tables
// small enough to stay in the first-level cache. A list then runs on past p,
// and p itself is in it, so walks stop at p and need no end test of their
// own. The head of list h is kept in next[kMaxRecordSize + h] and a list's
// newest entry starts as that head slot, so appending is the same two
// stores whether the list is empty or not. A second pass then finds, for
// every position, the oldest entry of its list in its window, where its
// walk starts.
constexpr unsigned kRecordHashBits = 13;
constexpr std::size_t kRecordBuckets = std::size_t{1} << kRecordHashBits;
static_assert(kMaxRecordSize + kRecordBuckets <= UINT16_MAX);

struct RecordTables {
  std::uint16_t next[kMaxRecordSize + kRecordBuckets];
  std::uint16_t last[kRecordBuckets];
  std::uint16_t first[kMaxRecordSize];
};

// The newest entry of every list when all are empty: its head slot.
constexpr std::array<std::uint16_t, kRecordBuckets> kEmptyLists = [] {
  std::array<std::uint16_t, kRecordBuckets> a{};
  for (std::size_t h = 0; h < kRecordBuckets; ++h)
    a[h] = static_cast<std::uint16_t>(kMaxRecordSize + h);
  return a;
}();

// The list of the three bytes that start at byte `at` of word (the bytes
// of an 8-byte load, first byte lowest).
inline std::uint32_t bucketOf(std::uint64_t word, std::size_t at) {
  const auto key = static_cast<std::uint32_t>(word >> (8 * at)) & 0xFFFFFF;
  return (key * 0x9E3779B1u) >> (32 - kRecordHashBits);
}

// The list of the three bytes at i (i + 3 <= n).
inline std::uint32_t bucketAt(const std::uint8_t* src, std::size_t i, std::size_t n) {
  return bucketOf(i + 8 <= n ? load64<false>(src, i, n) : load64<true>(src, i, n), 0);
}

// The walk at p starts from first[p], the oldest entry in p's window.
template <bool kNearEnd>
std::size_t encodeRecord(const std::uint8_t* src, std::size_t n, RecordTables& t, RunWriter& writer,
                         std::size_t p, std::size_t stop) {
  std::uint16_t* const next = t.next;
  RunWriter w = writer;
  while (p < stop) {
    // A reference never covers the last byte; that limits it only near
    // the end.
    const std::size_t cap = kNearEnd && n - p - 1 < kMaxMatch ? n - p - 1 : kMaxMatch;
    if (kNearEnd && cap < kMinMatch) {
      w.literal(src[p++]);
      continue;
    }
    std::size_t e = t.first[p];
    // Walking from the oldest, only a strictly longer match replaces the
    // best, so ties keep the earliest start. The body picks with selects
    // rather than branches: whether an entry is longer is as good as random.
    std::size_t best = p;
    std::size_t length = kMinMatch - 1;
    const std::uint64_t word = load64<kNearEnd>(src, p, n);
    while (e != p && length < cap) {
      const std::size_t m = matchLength<kNearEnd>(src, n, e, p, word, cap);
      const bool longer = m > length;
      best = longer ? e : best;
      length = longer ? m : length;
      e = next[e];
    }
    if (best == p) {
      w.literal(src[p++]);
    } else {
      w.backReference(p - best, length);
      p += length;
    }
  }
  writer = w;
  return p;
}

std::size_t compressRecordSized(const std::uint8_t* src, std::size_t n, std::uint8_t* out) {
  thread_local RecordTables tables;
  RecordTables& t = tables;
  std::uint16_t* const next = t.next;
  std::uint16_t* const last = t.last;
  std::memcpy(last, kEmptyLists.data(), sizeof t.last);
  // Every position whose three bytes are inside, in order.
  auto append = [&](std::size_t i, std::uint32_t h) {
    next[last[h]] = static_cast<std::uint16_t>(i);
    last[h] = static_cast<std::uint16_t>(i);
  };
  std::size_t i = 0;
  // Six positions' keys from each 8-byte load.
  for (; i + 8 <= n; i += 6) {
    std::uint64_t word = load64<false>(src, i, n);
    for (std::size_t k = 0; k < 6; ++k) {
      append(i + k, bucketOf(word, k));
    }
  }
  for (; i + 4 <= n; ++i) append(i, bucketAt(src, i, n));
  for (; i + kMinMatch <= n; ++i) append(i, bucketAt(src, i, n));
  {
    std::uint16_t* const head = next + kMaxRecordSize;
    std::uint16_t* const first = t.first;
    const std::size_t count = i;
    // The oldest entry of its list in the window of each position, p
    // included (p itself if no other), read before the parse so that the
    // parse needs neither hash nor test for it. In the first window that
    // is the list's head. Past it exactly one position leaves the window
    // per step, and it is the oldest of its list, so that list's head
    // moves on by one with no test. A head moved past a list's newest
    // entry is never read again: no later position has its hash.
    constexpr std::size_t lag = kMaxDistance + 1;
    const std::size_t early = count < lag ? count : lag;
    // Six positions' keys from each 8-byte load, as above.
    std::size_t k = 0;
    for (; k + 6 <= early && k + 8 <= n; k += 6) {
      const std::uint64_t now = load64<false>(src, k, n);
      for (std::size_t d = 0; d < 6; ++d) first[k + d] = head[bucketOf(now, d)];
    }
    for (; k < early; ++k) first[k] = head[bucketAt(src, k, n)];
    for (; k + 8 <= n; k += 6) {
      const std::uint64_t old = load64<false>(src, k - lag, n);
      const std::uint64_t now = load64<false>(src, k, n);
      for (std::size_t d = 0; d < 6; ++d) {
        head[bucketOf(old, d)] = next[k - lag + d];
        first[k + d] = head[bucketOf(now, d)];
      }
    }
    for (; k < count; ++k) {
      const std::size_t j = k - kMaxDistance - 1;
      head[bucketAt(src, j, n)] = next[j];
      first[k] = head[bucketAt(src, k, n)];
    }
  }
  RunWriter w{out};
  std::size_t p = 0;
  const std::size_t stop = n > kMargin ? n - kMargin : 0;
  p = encodeRecord<false>(src, n, t, w, p, stop);
  encodeRecord<true>(src, n, t, w, p, n);
  return w.finish();
}

}  // namespace

std::size_t compressBlock(const std::uint8_t* src, std::size_t n, std::uint8_t* out) {
  if (n > kMaxRecordSize) return compressBlockReference(src, n, out);
  return compressRecordSized(src, n, out);
}

}  // namespace quillon
