#include "bookmarks/offset_map.h"

#include <algorithm>
#include <numeric>

namespace quillon {

namespace {

bool isBlank(std::uint8_t b) { return b == ' ' || b == '\t'; }
bool isInk(std::uint8_t b) { return b != ' ' && b != '\t' && b != '\r' && b != '\n'; }

}  // namespace

OffsetMapper::OffsetMapper(const TextOptions& transform, bool clean,
                           std::vector<std::uint64_t> given)
    : transform_(transform), clean_(clean), given_(std::move(given)) {
  const std::size_t n = given_.size();
  order_.resize(n);
  std::iota(order_.begin(), order_.end(), std::size_t{0});
  std::stable_sort(order_.begin(), order_.end(),
                   [&](std::size_t x, std::size_t y) { return given_[x] < given_[y]; });
  stored_.assign(n, 0);
  aPos_.assign(n, 0);
  ink_.assign(n, 0);
  lead_.assign(n, 0);
  bPos_.assign(n, 0);
  if (transform_.utf8) {
    convert_ =
        std::make_unique<Utf8ToCharset>(transform_.charset ? *transform_.charset : palmLatin());
  }
  if (transform_.unwrap) {
    unwrap_ = std::make_unique<Unwrapper>(transform_.unwrapWidth, !transform_.utf8);
  }
}

OffsetMapper::~OffsetMapper() = default;

void OffsetMapper::feed(const std::uint8_t* raw, std::size_t n) {
  const std::uint64_t start = rawSize_;
  rawSize_ += n;
  std::size_t done = 0;
  while (true) {
    // The raw text up to the next target, then the target settled.
    const bool target = rawNext_ < order_.size() && given_[order_[rawNext_]] < rawSize_;
    const std::size_t upTo =
        target ? static_cast<std::size_t>(given_[order_[rawNext_]] - start) : n;
    if (upTo > done) {
      if (convert_) {
        a_.clear();
        convert_->feed(raw + done, upTo - done, a_);
        fromConverted(a_.data(), a_.size());
      } else {
        fromConverted(raw + done, upTo - done);
      }
      done = upTo;
    }
    if (!target) break;
    std::uint64_t aPos = aSeen_;
    if (convert_) {
      // Where the text before the target ends once converted on its own.
      Utf8ToCharset alone(*convert_);
      std::vector<std::uint8_t> rest;
      alone.finish(rest);
      aPos += rest.size();
    }
    atConverted(rawNext_++, aPos);
  }
}

void OffsetMapper::finish() {
  while (rawNext_ < order_.size()) atConverted(rawNext_++, ~std::uint64_t{0});
  if (convert_) {
    a_.clear();
    convert_->finish(a_);
    fromConverted(a_.data(), a_.size());
  }
  if (unwrap_) {
    b_.clear();
    unwrap_->finish(b_);
    fromReflowed(b_.data(), b_.size());
    // Targets past the last byte other than a blank go to the end.
    while (inkNext_ < aKnown_) atReflowed(inkNext_++, bSeen_);
  }
  if (clean_) {
    // A CR at the very end stays (as LF).
    while (bNext_ < bKnown_) {
      stored_[order_[bNext_]] = std::min(bPos_[bNext_], bSeen_) - drops_;
      ++bNext_;
    }
  }
  const std::uint64_t end = bSeen_ - (clean_ ? drops_ : 0);
  for (std::uint64_t& s : stored_) s = std::min(s, end);
}

void OffsetMapper::atConverted(std::size_t t, std::uint64_t aPos) {
  aPos_[t] = aPos;
  aKnown_ = t + 1;
  if (!unwrap_) {
    atReflowed(t, aPos);
    return;
  }
  // A target at the converted text's current end (or before it) is
  // settled at once: the bytes from there come next.
  if (aNext_ == t && aPos <= aSeen_) {
    ink_[t] = aInk_;
    lead_[t] = 0;
    aNext_ = t + 1;
  }
}

void OffsetMapper::fromConverted(const std::uint8_t* a, std::size_t n) {
  if (!unwrap_) {
    aSeen_ += n;
    fromReflowed(a, n);
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    while (aNext_ < aKnown_ && aPos_[aNext_] <= aSeen_) {
      ink_[aNext_] = aInk_;
      lead_[aNext_] = 0;
      ++aNext_;
    }
    const std::uint8_t c = a[i];
    if (isBlank(c)) {
      for (std::size_t t = leadFrom_; t < aNext_; ++t) ++lead_[t];
    } else {
      leadFrom_ = aNext_;
      if (isInk(c)) ++aInk_;
    }
    ++aSeen_;
  }
  b_.clear();
  unwrap_->feed(a, n, b_);
  fromReflowed(b_.data(), b_.size());
}

void OffsetMapper::atReflowed(std::size_t t, std::uint64_t bPos) {
  bPos_[t] = bPos;
  bKnown_ = t + 1;
  if (!clean_) {
    stored_[order_[t]] = bPos;
    return;
  }
  if (bNext_ == t && bPos <= bSeen_ && !crBefore_) {
    stored_[order_[t]] = bPos - drops_;
    bNext_ = t + 1;
  }
}

void OffsetMapper::fromReflowed(const std::uint8_t* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t c = b[i];
    if (unwrap_) {
      // The target whose ink byte this is lands here, less the blanks that
      // start its line.
      while (inkNext_ < aNext_ && isInk(c) && ink_[inkNext_] == bInk_) {
        atReflowed(inkNext_, bSeen_ - std::min<std::uint64_t>(lead_[inkNext_], bBlanks_));
        ++inkNext_;
      }
      bBlanks_ = isBlank(c) ? bBlanks_ + 1 : 0;
      if (isInk(c)) ++bInk_;
    }
    if (clean_) {
      if (crBefore_ && c == '\n') ++drops_;  // the CR of a CR LF
      crBefore_ = false;
      while (bNext_ < bKnown_ && bPos_[bNext_] <= bSeen_) {
        stored_[order_[bNext_]] = bPos_[bNext_] - drops_;
        ++bNext_;
      }
      if (c <= 0x08) ++drops_;
      if (c == '\r') crBefore_ = true;
    }
    ++bSeen_;
  }
}

}  // namespace quillon
