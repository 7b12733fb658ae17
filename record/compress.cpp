// The fast search. It gives the bytes of the plain scan, found another way.
//
// The answer at p is the longest L (3..cap) that occurs at some j in the
// window, at its smallest such j. For each L there is an index of earlier
// positions keyed by a hash of their first L bytes, each bucket a list in
// position order, so the first entry in the window whose bytes agree is the
// oldest occurrence of that L-byte string. A query asks for L = 3 first; the
// match found there may already be longer, say M, and then the next question
// is L = M + 1, and so on until one fails or the cap is reached. The last
// answer is the oldest start among those of the longest length, because an
// occurrence of the longer string is also one of the shorter.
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

constexpr std::size_t kLengths = kMaxMatch - kMinMatch + 1;
constexpr unsigned kHashBits = 12;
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

struct Index {
  Bucket buckets[kBuckets];
  std::uint32_t next[kRing];
};

struct Tables {
  Index index[kLengths];  // index[L - kMinMatch]
  std::uint32_t base;     // stamp of position 0 in the current call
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

// The 8 bytes at i, or fewer padded with zeros near the end. Callers use
// only bytes below n.
inline std::uint64_t load64(const std::uint8_t* src, std::size_t i, std::size_t n) {
  std::size_t count = i + 8 <= n ? 8 : n - i;
  std::uint64_t v = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&v, src + i, count);
  } else {
    for (std::size_t k = 0; k < count; ++k) v |= std::uint64_t{src[i + k]} << (8 * k);
  }
  return v;
}

// Hash of the first length bytes; word holds the 8 bytes at the position
// (first byte lowest), tail the two after them.
inline std::uint32_t hashOf(std::size_t length, std::uint64_t word, std::uint32_t tail) {
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
  std::uint64_t key;
  if (length <= 8) {
    key = word << (64 - 8 * length);
  } else {
    std::uint64_t extra = length == 9 ? (tail & 0xFF) : tail;
    key = word ^ ((extra + 1) * 0xC2B2AE3D27D4EB4Full);
  }
  return static_cast<std::uint32_t>((key * kMul) >> (64 - kHashBits));
}

inline std::uint32_t tailOf(const std::uint8_t* src, std::size_t i, std::size_t n) {
  std::uint32_t t = 0;
  if (i + 8 < n) t = src[i + 8];
  if (i + 9 < n) t |= static_cast<std::uint32_t>(src[i + 9]) << 8;
  return t;
}

struct Search {
  const std::uint8_t* src;
  std::size_t n;
  Tables& t;
  std::uint32_t base;

  // Stamp of the oldest position still in the window of position p.
  std::uint32_t windowStart(std::size_t p) const {
    return base + static_cast<std::uint32_t>(p > kMaxDistance ? p - kMaxDistance : 0);
  }

  // Adds position i to the index of every length whose bytes fit.
  void insert(std::size_t i) {
    const std::uint32_t stamp = base + static_cast<std::uint32_t>(i);
    const std::uint32_t start = windowStart(i);
    const std::uint64_t word = load64(src, i, n);
    const std::uint32_t tail = tailOf(src, i, n);
    const std::size_t fit = n - i;
    for (std::size_t length = kMinMatch; length <= kMaxMatch && length <= fit; ++length) {
      Index& x = t.index[length - kMinMatch];
      Bucket& b = x.buckets[hashOf(length, word, tail)];
      if (b.last < start) {
        b.first = stamp;
      } else {
        x.next[b.last % kRing] = stamp;
      }
      b.last = stamp;
    }
  }

  // Length of the common start of the bytes at j and p, at most cap
  // (cap < n - p, so every byte compared is below n).
  std::size_t matchLength(std::size_t j, std::size_t p, std::size_t cap) const {
    std::uint64_t diff = load64(src, j, n) ^ load64(src, p, n);
    std::size_t m;
    if (diff != 0) {
      m = static_cast<std::size_t>(std::countr_zero(diff)) / 8;
    } else {
      m = 8;
      while (m < cap && src[j + m] == src[p + m]) ++m;
    }
    return m < cap ? m : cap;
  }

  // The oldest j in p's window whose first length bytes equal those at p;
  // p itself if there is none. Drops expired entries at the list's front.
  std::size_t oldest(std::size_t length, std::size_t p, std::uint64_t word, std::uint32_t tail,
                     std::size_t cap, std::size_t& found) {
    Index& x = t.index[length - kMinMatch];
    Bucket& b = x.buckets[hashOf(length, word, tail)];
    const std::uint32_t start = windowStart(p);
    if (b.last < start) return p;
    std::uint32_t e = b.first;
    while (e < start) e = x.next[e % kRing];
    b.first = e;
    for (;;) {
      std::size_t j = e - base;
      std::size_t m = matchLength(j, p, cap);
      if (m >= length) {
        found = m;
        return j;
      }
      if (e == b.last) return p;
      e = x.next[e % kRing];
    }
  }

  // Moves every list's front into the window of p, so that no later walk
  // starts from an entry whose ring slot may since have been reused.
  void sweep(std::size_t p) {
    const std::uint32_t start = windowStart(p);
    for (Index& x : t.index) {
      for (Bucket& b : x.buckets) {
        if (b.last < start) continue;
        while (b.first < start) b.first = x.next[b.first % kRing];
      }
    }
  }
};

}  // namespace

std::size_t compressBlock(const std::uint8_t* src, std::size_t n, std::uint8_t* out) {
  if (n > kFastLimit) return compressBlockReference(src, n, out);
  Tables& t = tables();
  // Leave a full window between calls so no stamp of this call can meet one
  // of the last; start over when the stamps would run out.
  if (t.base > UINT32_MAX - n - 2 * (kMaxDistance + 1)) {
    std::memset(t.index, 0, sizeof t.index);
    t.base = 1;
  }
  const std::uint32_t base = t.base + kMaxDistance + 1;
  t.base = base + static_cast<std::uint32_t>(n);
  Search s{src, n, t, base};

  TokenWriter w{out};
  std::size_t p = 0;
  std::size_t inserted = 0;
  std::size_t nextSweep = kSweepPeriod;
  while (p < n) {
    while (inserted < p) s.insert(inserted++);
    if (n > kRing && p >= nextSweep) {
      s.sweep(p);
      nextSweep = p + kSweepPeriod;
    }
    // A reference never covers the last byte.
    const std::size_t cap = n - p - 1 < kMaxMatch ? n - p - 1 : kMaxMatch;
    std::size_t best = p;
    std::size_t bestLength = 0;
    if (cap >= kMinMatch) {
      const std::uint64_t word = load64(src, p, n);
      const std::uint32_t tail = tailOf(src, p, n);
      std::size_t length = kMinMatch;
      for (;;) {
        std::size_t m = 0;
        std::size_t j = s.oldest(length, p, word, tail, cap, m);
        if (j == p) break;
        best = j;
        bestLength = m;
        if (m >= cap) break;
        length = m + 1;
      }
    }
    if (best == p) {
      w.emitLiteral(src[p]);
      ++p;
    } else {
      w.emitBackReference(p - best, bestLength);
      p += bestLength;
    }
  }
  return w.finish();
}

}  // namespace quillon
