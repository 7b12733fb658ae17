// The fast search. It gives the bytes of the plain scan, found another way.
//
// The answer at p is the longest L (3..cap) that occurs at some j in the
// window, at its smallest such j. Earlier positions are kept in lists by a
// hash of their first three bytes, each list in position order, so its
// first entry in the window whose bytes agree with p's is the oldest start
// of a match of three or more. That match may be longer, say M; the oldest
// start of a match longer than M lies further along the same list, so the
// walk goes on from there asking for M + 1, and so on until the list ends
// or the cap is reached. The last start found is the oldest of those of the
// longest length, because an occurrence of a longer string is also one of
// each shorter one. On text the walks are short: most lists hold a few
// entries in a 2047-byte window.
//
// Positions are stored as 32-bit stamps that keep rising from call to call,
// so an entry left by an earlier record is older than any window and the
// tables are never cleared. Entries that leave the window are dropped
// lazily, when a query or an insertion finds them at the front of a list.
#include "record/compress.h"

#include <bit>
#include <cstring>
#include <memory>

#include "record/token_format.h"

namespace quillon {

namespace {

constexpr unsigned kHashBits = 14;
constexpr std::size_t kBuckets = std::size_t{1} << kHashBits;
// Successor links live in a ring indexed by stamp. A record of up to kRing
// bytes never reuses a slot; longer inputs sweep the lists (below) often
// enough that no walk reaches a reused slot.
constexpr std::size_t kRing = 4096;
constexpr std::size_t kSweepPeriod = 1024;
static_assert(kSweepPeriod + kMaxMatch + kMaxDistance < kRing);
// Stamps must not wrap within a call; inputs this long (never a record)
// take the plain scan.
constexpr std::size_t kFastLimit = std::size_t{1} << 30;

struct Bucket {
  std::uint32_t first;  // oldest entry not yet dropped
  std::uint32_t last;   // newest entry; the list is empty if it is out of the window
};

struct Tables {
  Bucket buckets[kBuckets + 1];  // the extra one takes unwanted stores
  // Successor of each entry, by stamp modulo kRing; the extra slot takes
  // the writes of insertions into empty lists, so they need no branch.
  std::uint32_t next[kRing + 1];
  std::uint32_t base;  // stamp of position 0 in the current call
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

struct Search {
  const std::uint8_t* src;
  std::size_t n;
  Tables& t;
  std::uint32_t base;

  std::uint32_t stamp(std::size_t i) const { return base + static_cast<std::uint32_t>(i); }
  // Stamp of the oldest position in the window of p. Below p = 2047 it
  // falls in the gap left before this call's stamps, which holds none.
  std::uint32_t windowStart(std::size_t p) const {
    return stamp(p) - static_cast<std::uint32_t>(kMaxDistance);
  }

  // Appends position i (i + 3 <= n), whose hash is h, to its list; last is
  // the list's newest entry. A list whose newest entry has left the window
  // is empty and starts again at i.
  void insert(std::size_t i, std::uint32_t h, std::uint32_t last) {
    const std::uint32_t s = stamp(i);
    // live: all ones when the list has an entry in the window. Masks rather
    // than branches, because whether it has is as good as random; the
    // store that is not wanted goes to a spare slot.
    const std::uint32_t live = 0u - static_cast<std::uint32_t>(last >= windowStart(i));
    t.next[(last % kRing & live) | (kRing & ~live)] = s;
    t.buckets[(h & ~live) | (kBuckets & live)].first = s;
    t.buckets[h].last = s;
  }

  void insert(std::size_t i) {
    const std::uint32_t h = hashAt(src, i);
    insert(i, h, t.buckets[h].last);
  }

  // Length of the common start of the bytes at j and at p (whose 8 bytes
  // are word), at most cap (cap < n - p: every byte compared is below n).
  template <bool kNearEnd>
  std::size_t matchLength(std::size_t j, std::size_t p, std::uint64_t word, std::size_t cap) const {
    std::uint64_t diff = load64<kNearEnd>(src, j, n) ^ word;
    std::size_t m;
    if (diff != 0) {
      m = static_cast<std::size_t>(std::countr_zero(diff)) / 8;
    } else {
      m = 8;
      while (m < cap && src[j + m] == src[p + m]) ++m;
    }
    return m < cap ? m : cap;
  }

  // The longest match at p of 3 to cap bytes (3 <= cap < n - p) and its
  // oldest start, from the list of hash h whose newest entry, last, is in
  // p's window.
  template <bool kNearEnd>
  std::size_t longest(std::size_t p, std::size_t cap, std::uint32_t h, std::uint32_t last,
                      std::size_t& length) {
    const std::uint32_t start = windowStart(p);
    Bucket& b = t.buckets[h];
    std::uint32_t e = b.first;
    while (e < start) e = t.next[e % kRing];
    b.first = e;
    const std::uint64_t word = load64<kNearEnd>(src, p, n);
    std::size_t best = p;
    std::size_t want = kMinMatch;
    for (;;) {
      std::size_t j = e - base;
      std::size_t m = matchLength<kNearEnd>(j, p, word, cap);
      if (m >= want) {
        best = j;
        length = m;
        if (m == cap) break;
        want = m + 1;
      }
      if (e == last) break;
      e = t.next[e % kRing];
    }
    return best;
  }

  // Moves every list's front into the window of p, so that no later walk
  // starts from an entry whose ring slot may since have been reused.
  void sweep(std::size_t p) {
    const std::uint32_t start = windowStart(p);
    for (Bucket& b : t.buckets) {
      if (b.last < start) continue;
      while (b.first < start) b.first = t.next[b.first % kRing];
    }
  }
};

// The tokens of TokenWriter followed by mergeEscapes, written in one pass:
// an escaped literal joins the literal run just before it when nothing came
// between them and the run holds fewer than eight bytes.
struct RunWriter {
  std::uint8_t* out;
  std::size_t m = 0;
  bool pendingSpace = false;
  std::uint8_t* run = nullptr;  // count byte of the literal run that may still grow

  void plain(std::uint8_t b) {
    out[m++] = b;
    run = nullptr;
  }

  void escaped(std::uint8_t b) {
    if (run != nullptr && *run < kMaxLiteralRun) {
      ++*run;
    } else {
      run = out + m;
      out[m++] = 0;
      ++*run;
    }
    out[m++] = b;
  }

  void literal(std::uint8_t b) {
    if (needsEscape(b)) {
      if (pendingSpace) plain(0x20);
      pendingSpace = false;
      escaped(b);
      return;
    }
    // b is 0x00 or 0x09..0x7F. Written without branches, as spaces come
    // too irregularly in text to predict: a pending space with b from 0x40
    // gives the pair byte, with anything else 0x20 then b; a space with
    // none pending becomes pending; any other b is itself. Both bytes are
    // stored, and m counts the ones that belong (room: m + 2 <= 2 * (p + 1)).
    const bool space = b == 0x20;
    const bool pair = b >= 0x40;
    out[m] = pendingSpace ? (pair ? static_cast<std::uint8_t>(b ^ 0x80) : std::uint8_t{0x20}) : b;
    out[m + 1] = b;
    m += pendingSpace ? (pair ? 1 : 2) : (space ? 0 : 1);
    pendingSpace = !pendingSpace && space;
    run = nullptr;
  }

  void backReference(std::size_t distance, std::size_t length) {
    if (pendingSpace) {
      pendingSpace = false;
      out[m++] = 0x20;
    }
    std::size_t code = distance * 8 + (length - kMinMatch);
    out[m++] = static_cast<std::uint8_t>(0x80 + (code >> 8));
    out[m++] = static_cast<std::uint8_t>(code & 0xFF);
    run = nullptr;
  }

  std::size_t finish() {
    if (pendingSpace) out[m++] = 0x20;
    return m;
  }
};


// Encodes from p while p < stop; returns where it stopped. Every position
// below p that can start a match is in the lists.
template <bool kNearEnd>
std::size_t encode(Search& s, RunWriter& w, std::size_t p, std::size_t stop) {
  const std::uint8_t* src = s.src;
  const std::size_t n = s.n;
  Tables& t = s.t;
  std::size_t nextSweep = p + kSweepPeriod;
  while (p < stop) {
    if (n > kRing && p >= nextSweep) {
      s.sweep(p);
      nextSweep = p + kSweepPeriod;
    }
    // A reference never covers the last byte.
    const std::size_t cap = n - p - 1 < kMaxMatch ? n - p - 1 : kMaxMatch;
    if (kNearEnd && cap < kMinMatch) {
      // No match can start here or later, so the lists are done with.
      w.literal(src[p++]);
      continue;
    }
    const std::uint32_t h = hashAt(src, p);
    const std::uint32_t last = t.buckets[h].last;
    std::size_t length = 0;
    std::size_t best = last >= s.windowStart(p) ? s.longest<kNearEnd>(p, cap, h, last, length) : p;
    s.insert(p, h, last);
    if (best == p) {
      w.literal(src[p++]);
    } else {
      w.backReference(p - best, length);
      // Every position of the copy goes into the lists, but for those whose
      // three bytes would pass the end, which can start no match.
      for (std::size_t i = p + 1; i < p + length; ++i) {
        if (!kNearEnd || i + kMinMatch <= n) s.insert(i);
      }
      p += length;
    }
  }
  return p;
}

}  // namespace

std::size_t compressBlock(const std::uint8_t* src, std::size_t n, std::uint8_t* out) {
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
  Search s{src, n, t, base};
  RunWriter w{out};
  // Far enough from the end that every 8-byte load at p or before it, and
  // every insertion, stays within the input.
  constexpr std::size_t kMargin = 16;
  std::size_t p = n > kMargin ? encode<false>(s, w, 0, n - kMargin) : 0;
  encode<true>(s, w, p, n);
  return w.finish();
}

}  // namespace quillon
