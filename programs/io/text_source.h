// The text a writer run cuts into records: the input's bytes as they are,
// or transformed on the way (--utf8, --unwrap) exactly as if the
// transformed text had been the input file. A transformed text is read
// twice: once to check it and find its size (the record count must be
// known before the first record is written), once for the records; only a
// bounded piece of it is ever held in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io/files.h"
#include "io/status.h"
#include "text/text_transform.h"

namespace quillon {

class TextSource {
 public:
  // Reads the raw input through transform, or as it is when no transform
  // is chosen (neither utf8 nor unwrap).
  TextSource(InputFile& raw, const char* path, const TextOptions& transform);

  // The first pass, for a transformed text: checks that it is UTF-8 (when
  // it must be) and finds its size, stopping once it exceeds limit. A text
  // that is not UTF-8 is reported here (status 3). Then ready to read.
  ExitStatus measure(std::uint64_t limit);

  // The transforms as the records get them: after measure, with the wrap
  // width found.
  const TextOptions& options() const { return options_; }
  // The size of the text the records will hold before their clean-up.
  std::uint64_t size() const { return size_; }
  // Characters that had no equivalent in the set, and the line of the first.
  std::uint64_t unmappedCount() const { return unmapped_; }
  std::uint64_t firstUnmappedLine() const { return firstUnmappedLine_; }
  // The code points of the text outside ASCII (with utf8), for the set hint.
  const CodePointTally& codePointTally() const { return tally_; }

  // Reads up to n bytes of the text; false on a read error (error() says
  // why). The end of the text is not one.
  bool read(std::uint8_t* into, std::size_t n, std::size_t& got);
  // The next byte without taking it, or -1 at the end.
  int peek();
  int error() const { return raw_.error(); }

 private:
  bool transformed() const { return options_.utf8 || options_.unwrap; }
  // Transforms the next piece of the raw input into pending_; false on a
  // read error.
  bool refill();
  // The wrap width of --unwrap from the text's first lines.
  bool estimateWidth();

  InputFile& raw_;
  const char* path_;
  TextOptions options_;
  std::uint64_t size_ = 0;
  std::uint64_t unmapped_ = 0;
  std::uint64_t firstUnmappedLine_ = 0;
  CodePointTally tally_;

  std::unique_ptr<TextTransform> transform_;  // of the second pass
  std::vector<std::uint8_t> rawPiece_;
  std::vector<std::uint8_t> pending_;  // transformed, not yet read
  std::size_t pendingAt_ = 0;
  bool rawEnded_ = false;
};

// The switch for a text that looks like UTF-8: "--charset=NAME" for the
// set suggestCharset picks over the default set for the whole text, else
// "--utf8". Reads the text to its end (or its first fault) and rewinds;
// "" when that fails (the run reports it).
std::string utf8Switch(InputFile& raw);

}  // namespace quillon
