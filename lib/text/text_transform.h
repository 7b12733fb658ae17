// Transforms of a whole text before it is cut into records (--utf8,
// --unwrap), and of decoded records after (-d --utf8).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "text/charset.h"
#include "text/unwrap.h"
#include "text/utf8_to_charset.h"

namespace quillon {

struct TextOptions {
  bool utf8 = false;                 // the text is UTF-8, written in charset
  const Charset* charset = nullptr;  // nullptr: Palm OS Latin
  bool unwrap = false;               // re-flow hard-wrapped paragraphs
  // The wrap width of the line-full test; 0: none, every line end the
  // rule allows is joined.
  std::uint32_t unwrapWidth = 0;
  bool estimateWidth = false;  // the run finds the width from the text first
};

// The chosen transforms over a text fed in pieces of any size: --utf8
// first, then --unwrap. Without either the bytes pass unchanged.
//
// What is held back between calls is an unfinished UTF-8 sequence, the
// character it may belong to with its marks, a line end until the byte
// after it, and the spaces and tabs that end a line of text so far (as
// runs: a long run of one kind takes no room). In any real text that is a
// few bytes; the memory used does not grow with the text.
class TextTransform {
 public:
  explicit TextTransform(const TextOptions& options);

  // Appends the transformed bytes of in[0, n) to out. After a fault (the
  // text is not UTF-8) nothing more is appended; what was appended before
  // stays.
  void feed(const std::uint8_t* in, std::size_t n, std::vector<std::uint8_t>& out);
  // The end of the text: appends what was held back.
  void finish(std::vector<std::uint8_t>& out);

  // The first place the text is not UTF-8 (only with utf8).
  const Utf8Fault& fault() const { return utf8_.fault(); }
  // The code points of the NFC text that no byte of the set holds, and the
  // input line (from 1) of the first; 0 when there is none.
  std::uint64_t unmappedCount() const { return utf8_.unmappedCount(); }
  std::uint64_t firstUnmappedLine() const { return utf8_.firstUnmappedLine(); }
  // The code points of the NFC text outside ASCII (only with utf8), whole
  // after finish().
  const CodePointTally& codePointTally() const { return utf8_.codePointTally(); }

 private:
  TextOptions options_;
  Utf8ToCharset utf8_;
  Unwrapper unwrap_;
  std::vector<std::uint8_t> middle_;          // between the two, when both are on
  static constexpr std::size_t kStep = 8192;  // bytes through both at a time
};

// Writes each byte of in[0, n) as the UTF-8 of its character in the set
// (no byte order mark). A byte that holds no character writes the code
// point of its own value (U+0081 for 0x81 in Palm OS Latin), so that
// writing the text back with --utf8 gives the same bytes. Stateless per
// byte: records can be converted independently. Appends at most 3 * n
// bytes to out.
void charsetToUtf8(const Charset& set, const std::uint8_t* in, std::size_t n,
                   std::vector<std::uint8_t>& out);
// The same into out, which holds at least 3 * n bytes; returns the count.
std::size_t charsetToUtf8Block(const Charset& set, const std::uint8_t* in, std::size_t n,
                               std::uint8_t* out);

// The story name, UTF-8, in the set by the rules of the text (NFC, the
// nearest form, '?'), before it is cut to its stored length. A sequence that
// is not UTF-8 becomes one '?'.
std::vector<std::uint8_t> nameToCharset(std::string_view utf8, const Charset& set);

}  // namespace quillon
