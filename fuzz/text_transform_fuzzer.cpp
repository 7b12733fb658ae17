// The whole-text transforms (--utf8, --charset, --unwrap) on arbitrary
// bytes. The first byte chooses them: bit 0 UTF-8 in, bit 1 re-flow, bits
// 2..6 the character set (modulo the sets there are); the second byte is
// where the text is cut in two. The rest is the text. Whatever the bytes,
// the transform must not crash, must give the same bytes, fault and
// counts fed whole or in two pieces, and what it writes in a set must read
// back as UTF-8 that the same transform accepts.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz_support.h"
#include "text/charset.h"
#include "text/text_transform.h"

namespace {

using quillon::fuzz::Bytes;
using quillon::fuzz::check;

struct Outcome {
  Bytes out;
  quillon::Utf8Fault fault;
  std::uint64_t unmapped = 0;
  std::uint64_t firstLine = 0;
};

Outcome transform(const quillon::TextOptions& options, const std::uint8_t* text, std::size_t n,
                  std::size_t cut) {
  quillon::TextTransform t(options);
  Outcome o;
  t.feed(text, cut, o.out);
  t.feed(text + cut, n - cut, o.out);
  t.finish(o.out);
  o.fault = t.fault();
  o.unmapped = t.unmappedCount();
  o.firstLine = t.firstUnmappedLine();
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::span<const quillon::Charset> sets = quillon::allCharsets();
  quillon::TextOptions options;
  options.utf8 = (data[0] & 1) != 0;
  options.unwrap = (data[0] & 2) != 0;
  options.charset = &sets[(data[0] >> 2) % sets.size()];
  // Widths from none (every line the rule allows joined) to a prose page's.
  options.unwrapWidth = static_cast<std::uint32_t>((data[0] >> 5) * 12);
  const std::uint8_t* text = data + 2;
  const std::size_t n = size - 2;
  const std::size_t cut = n == 0 ? 0 : data[1] % (n + 1);

  const Outcome whole = transform(options, text, n, n);
  const Outcome split = transform(options, text, n, cut);
  // After a fault the text is refused, whatever was written before it.
  check(whole.fault.found || whole.out == split.out,
        "the output depends on where the text was cut");
  check(whole.fault.found == split.fault.found && whole.fault.line == split.fault.line &&
            whole.fault.byte == split.fault.byte && whole.fault.bom == split.fault.bom,
        "the fault depends on where the text was cut");
  check(
      whole.fault.found || (whole.unmapped == split.unmapped && whole.firstLine == split.firstLine),
      "the counts depend on where the text was cut");
  if (!options.utf8) {
    if (!options.unwrap) check(whole.out == Bytes(text, text + n), "no transform changed bytes");
    return 0;
  }
  if (whole.fault.found) return 0;
  check(whole.unmapped == 0 || whole.firstLine >= 1, "an unmapped character on no line");
  // The set's bytes read back as UTF-8 that a second pass takes without fault.
  Bytes utf8;
  quillon::charsetToUtf8(*options.charset, whole.out.data(), whole.out.size(), utf8);
  quillon::TextOptions again;
  again.utf8 = true;
  again.charset = options.charset;
  const Outcome back = transform(again, utf8.data(), utf8.size(), utf8.size() / 2);
  check(!back.fault.found, "what was written in the set does not read back as UTF-8");
  return 0;
}
