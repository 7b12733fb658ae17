// Where offsets of a text as given land in the text as stored, for
// --bookmark-list: through the set conversion (--utf8, --charset), the
// re-flow (--unwrap) and the line-end clean-up, in that order, as a writer
// run makes the records. It is a pass of its own over the text, made only
// when a list is given, so that the transforms carry nothing for it.
//
// The rules, stage by stage:
//   - set conversion: an offset goes where the text before it ends once
//     converted on its own (the characters before it written, the one it
//     starts not yet); an offset inside a character goes to its start;
//   - re-flow: the re-flow changes only spaces, tabs and line ends, so an
//     offset at any other byte goes where that byte goes, and one at the
//     spaces that start a line goes with them;
//   - clean-up: the bytes before the offset that the clean-up drops (CR
//     before LF, bytes 0x00..0x08) are taken from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "text/text_transform.h"

namespace quillon {

class OffsetMapper {
 public:
  // given: offsets in the text as given, in any order. transform as the
  // run uses it, with the wrap width already found; clean: the run cleans
  // line ends (not -b).
  OffsetMapper(const TextOptions& transform, bool clean, std::vector<std::uint64_t> given);
  ~OffsetMapper();

  void feed(const std::uint8_t* raw, std::size_t n);
  void finish();

  // After finish: the stored offset of each given offset, in the order
  // given. An offset at or past the end of the text maps to the end.
  const std::vector<std::uint64_t>& stored() const { return stored_; }
  // The raw text's size, for the check of offsets past it.
  std::uint64_t rawSize() const { return rawSize_; }

 private:
  void fromConverted(const std::uint8_t* a, std::size_t n);
  void fromReflowed(const std::uint8_t* b, std::size_t n);
  void atConverted(std::size_t t, std::uint64_t aPos);
  void atReflowed(std::size_t t, std::uint64_t bPos);

  TextOptions transform_;
  bool clean_;
  std::vector<std::uint64_t> given_;
  std::vector<std::size_t> order_;  // indices of given_, by offset
  std::vector<std::uint64_t> stored_;
  std::unique_ptr<Utf8ToCharset> convert_;
  std::unique_ptr<Unwrapper> unwrap_;
  std::vector<std::uint8_t> a_, b_;  // the output of a stage, for the next
  std::uint64_t rawSize_ = 0;
  std::size_t rawNext_ = 0;  // targets (by order_) the raw text has reached

  // The converted text, as the re-flow reads it: each target's place, its
  // ink index (bytes other than space, tab, CR, LF before it) and the
  // spaces and tabs it starts with.
  std::vector<std::uint64_t> aPos_, ink_;
  std::vector<std::uint32_t> lead_;
  std::size_t aKnown_ = 0, aNext_ = 0, leadFrom_ = 0;
  std::uint64_t aSeen_ = 0, aInk_ = 0;
  // The re-flowed text, as the clean-up reads it.
  std::vector<std::uint64_t> bPos_;
  std::size_t inkNext_ = 0, bKnown_ = 0, bNext_ = 0;
  std::uint64_t bSeen_ = 0, bInk_ = 0, drops_ = 0;
  std::uint32_t bBlanks_ = 0;
  bool crBefore_ = false;
};

}  // namespace quillon
