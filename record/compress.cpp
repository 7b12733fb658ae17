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
// Two roads share this search. A record (up to 4096 bytes) puts all its
// positions in 16-bit lists before the parse, in tables that fit the
// first-level cache. Longer inputs keep their lists as 32-bit stamps that
// keep rising from call to call, so an entry left by an earlier call is
// older than any window and the tables are never cleared; entries that
// leave the window are dropped lazily, when a query or an insertion finds
// them at the front of a list.
//
// The loops keep their state in local variables: the output is written
// through a byte pointer, which may alias anything, so state kept in memory
// would be reloaded after every output byte.
#include "record/compress.h"

#include <array>
#include <bit>
#include <cstring>
#include <memory>

#include "record/token_format.h"

namespace quillon {

namespace {

constexpr unsigned kHashBits = 14;
constexpr std::uint32_t kBuckets = std::uint32_t{1} << kHashBits;
// Successor links live in a ring indexed by stamp. A record of up to kRing
// bytes never reuses a slot; longer inputs sweep the lists (below) often
// enough that no walk reaches a reused slot.
constexpr std::uint32_t kRing = 4096;
constexpr std::size_t kSweepPeriod = 1024;
static_assert(kSweepPeriod + kMaxMatch + kMaxDistance < kRing);
// Stamps must not wrap within a call; inputs this long (never a record)
// take the plain scan.
constexpr std::size_t kFastLimit = std::size_t{1} << 30;
// Positions this far from the end can load 8 bytes at p, or at any earlier
// position, without passing the end.
constexpr std::size_t kMargin = 16;

struct Bucket {
  std::uint32_t first;  // oldest entry not yet dropped
  std::uint32_t last;   // newest entry; the list is empty if it is out of the window
};

struct Tables {
  Bucket buckets[kBuckets + 1];  // the extra one takes unwanted stores
  // Successor of each entry, by stamp modulo kRing; the extra slot takes
  // the writes of insertions into empty lists, so they need no branch.
  std::uint32_t next[kRing + 1];
  std::uint32_t base;  // first stamp free for the next call
};

Tables& tables() {
  // One set per thread, made on first use; zero stamps are older than any
  // window because every call starts above kMaxDistance.
  thread_local std::unique_ptr<Tables> t;
  if (!t) {
    t = std::make_unique<Tables>();
    t->base = 1;
  }
  return *t;
}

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

// Hash of the three bytes at i (i + 3 <= n).
inline std::uint32_t hashAt(const std::uint8_t* src, std::size_t i) {
  std::uint32_t key = src[i] | (std::uint32_t{src[i + 1]} << 8) | (std::uint32_t{src[i + 2]} << 16);
  return (key * 0x9E3779B1u) >> (32 - kHashBits);
}

// Appends the entry s, whose hash is h, to its list, whose newest entry is
// last; start is the window's start for s. A list whose newest entry has
// left the window is empty and starts again at s.
inline void insert(Bucket* buckets, std::uint32_t* next, std::uint32_t h, std::uint32_t last,
                   std::uint32_t s, std::uint32_t start) {
  // live: all ones when the list has an entry in the window. Masks rather
  // than branches, because whether it has is as good as random; the store
  // that is not wanted goes to a spare slot.
  const std::uint32_t live = 0u - static_cast<std::uint32_t>(last >= start);
  next[(last % kRing & live) | (kRing & ~live)] = s;
  buckets[(h & ~live) | (kBuckets & live)].first = s;
  buckets[h].last = s;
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

// Moves every list's front into the window starting at start, so that no
// later walk starts from an entry whose ring slot may since have been reused.
void sweep(Tables& t, std::uint32_t start) {
  for (Bucket& b : t.buckets) {
    if (b.last < start) continue;
    while (b.first < start) b.first = t.next[b.first % kRing];
  }
}

struct Encoder {
  const std::uint8_t* src;
  std::size_t n;
  Tables& t;
  std::uint32_t base;  // stamp of position 0

  // Encodes from p while p < stop into w; returns where it stopped. Every
  // position below p that can start a match is in the lists.
  template <bool kNearEnd>
  std::size_t run(RunWriter& writer, std::size_t p, std::size_t stop) const {
    const std::uint8_t* const in = src;
    const std::size_t size = n;
    const std::uint32_t zero = base;
    Bucket* const buckets = t.buckets;
    std::uint32_t* const next = t.next;
    RunWriter w = writer;
    std::size_t nextSweep = p + kSweepPeriod;
    while (p < stop) {
      if (size > kRing && p >= nextSweep) {
        sweep(t, zero + static_cast<std::uint32_t>(p) - static_cast<std::uint32_t>(kMaxDistance));
        nextSweep = p + kSweepPeriod;
      }
      // A reference never covers the last byte.
      const std::size_t cap = size - p - 1 < kMaxMatch ? size - p - 1 : kMaxMatch;
      if (kNearEnd && cap < kMinMatch) {
        // No match can start here or later, so the lists are done with.
        w.literal(in[p++]);
        continue;
      }
      const std::uint32_t stamp = zero + static_cast<std::uint32_t>(p);
      // Below p = 2047 this falls in the gap left before this call's
      // stamps, which holds none.
      const std::uint32_t start = stamp - static_cast<std::uint32_t>(kMaxDistance);
      const std::uint32_t h = hashAt(in, p);
      const std::uint32_t last = buckets[h].last;
      std::size_t best = p;
      std::size_t length = 0;
      if (last >= start) {
        std::uint32_t e = buckets[h].first;
        while (e < start) e = next[e % kRing];
        buckets[h].first = e;
        const std::uint64_t word = load64<kNearEnd>(in, p, size);
        std::size_t want = kMinMatch;
        for (;;) {
          const std::size_t j = e - zero;
          const std::size_t m = matchLength<kNearEnd>(in, size, j, p, word, cap);
          if (m >= want) {
            best = j;
            length = m;
            if (m == cap) break;
            want = m + 1;
          }
          if (e == last) break;
          e = next[e % kRing];
        }
      }
      insert(buckets, next, h, last, stamp, start);
      if (best == p) {
        w.literal(in[p++]);
        continue;
      }
      w.backReference(p - best, length);
      // Every position of the copy goes into the lists, but for those whose
      // three bytes would pass the end, which can start no match.
      for (std::size_t i = p + 1; i < p + length; ++i) {
        if (kNearEnd && i + kMinMatch > size) break;
        const std::uint32_t hi = hashAt(in, i);
        const std::uint32_t s = zero + static_cast<std::uint32_t>(i);
        insert(buckets, next, hi, buckets[hi].last, s,
               s - static_cast<std::uint32_t>(kMaxDistance));
      }
      p += length;
    }
    writer = w;
    return p;
  }
};

// Inputs of up to a record's size take a simpler road: every position is
// put in the lists before the parse starts, as 16-bit positions in tables
// small enough to stay in the first-level cache. A list then runs on past p,
// and p itself is in it, so walks stop at p and need no end test of their
// own. The head of list h is kept in next[kRecordLimit + h] and a list's
// newest entry starts as that head slot, so appending is the same two
// stores whether the list is empty or not. A second pass then finds, for
// every position, the oldest entry of its list in its window, where its
// walk starts.
constexpr std::size_t kRecordLimit = 4096;
constexpr unsigned kRecordHashBits = 13;
constexpr std::size_t kRecordBuckets = std::size_t{1} << kRecordHashBits;
static_assert(kRecordLimit + kRecordBuckets <= UINT16_MAX);

struct RecordTables {
  std::uint16_t next[kRecordLimit + kRecordBuckets];
  std::uint16_t last[kRecordBuckets];
  std::uint16_t first[kRecordLimit];
};

// The newest entry of every list when all are empty: its head slot.
constexpr std::array<std::uint16_t, kRecordBuckets> kEmptyLists = [] {
  std::array<std::uint16_t, kRecordBuckets> a{};
  for (std::size_t h = 0; h < kRecordBuckets; ++h)
    a[h] = static_cast<std::uint16_t>(kRecordLimit + h);
  return a;
}();

// Hash of the three bytes at i (i + 3 <= n).
template <bool kNearEnd>
inline std::uint32_t recordHashAt(const std::uint8_t* src, std::size_t i, std::size_t n) {
  std::uint32_t key;
  if (std::endian::native == std::endian::little && !kNearEnd && i + 4 <= n) {
    std::memcpy(&key, src + i, 4);
    key &= 0xFFFFFF;
  } else {
    key = src[i] | (std::uint32_t{src[i + 1]} << 8) | (std::uint32_t{src[i + 2]} << 16);
  }
  return (key * 0x9E3779B1u) >> (32 - kRecordHashBits);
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
      const auto key = static_cast<std::uint32_t>(word >> (8 * k)) & 0xFFFFFF;
      append(i + k, (key * 0x9E3779B1u) >> (32 - kRecordHashBits));
    }
  }
  for (; i + 4 <= n; ++i) append(i, recordHashAt<false>(src, i, n));
  for (; i + kMinMatch <= n; ++i) append(i, recordHashAt<true>(src, i, n));
  {
    std::uint16_t* const head = next + kRecordLimit;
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
    auto hashOfKey = [](std::uint64_t word, std::size_t at) {
      const auto key = static_cast<std::uint32_t>(word >> (8 * at)) & 0xFFFFFF;
      return (key * 0x9E3779B1u) >> (32 - kRecordHashBits);
    };
    const std::size_t early = count < lag ? count : lag;
    // Six positions' keys from each 8-byte load, as above.
    std::size_t k = 0;
    for (; k + 6 <= early && k + 8 <= n; k += 6) {
      const std::uint64_t now = load64<false>(src, k, n);
      for (std::size_t d = 0; d < 6; ++d) first[k + d] = head[hashOfKey(now, d)];
    }
    for (; k < early; ++k) first[k] = head[recordHashAt<false>(src, k, n)];
    for (; k + 8 <= n; k += 6) {
      const std::uint64_t old = load64<false>(src, k - lag, n);
      const std::uint64_t now = load64<false>(src, k, n);
      for (std::size_t d = 0; d < 6; ++d) {
        head[hashOfKey(old, d)] = next[k - lag + d];
        first[k + d] = head[hashOfKey(now, d)];
      }
    }
    for (; k < count; ++k) {
      const std::size_t j = k - kMaxDistance - 1;
      head[recordHashAt<false>(src, j, n)] = next[j];
      first[k] = head[recordHashAt<false>(src, k, n)];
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
  if (n <= kRecordLimit) return compressRecordSized(src, n, out);
  if (n > kFastLimit) return compressBlockReference(src, n, out);
  Tables& t = tables();
  // Leave a full window between calls so no stamp of this call can meet one
  // of the last; start over when the stamps would run out.
  if (t.base > UINT32_MAX - n - 2 * (kMaxDistance + 1)) {
    std::memset(t.buckets, 0, sizeof t.buckets);
    t.base = 1;
  }
  const std::uint32_t base = t.base + kMaxDistance + 1;
  t.base = base + static_cast<std::uint32_t>(n);
  const Encoder e{src, n, t, base};
  RunWriter w{out};
  std::size_t p = n > kMargin ? e.run<false>(w, 0, n - kMargin) : 0;
  e.run<true>(w, p, n);
  return w.finish();
}

}  // namespace quillon
