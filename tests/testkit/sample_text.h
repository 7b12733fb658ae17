// Text made of English-like words with CR LF line ends, the same bytes for
// a seed on every machine, for tests, fuzz seeds and benchmarks that need
// text of a given size.
#pragma once

#include <cstddef>
#include <cstdint>

#include "testkit/bytes.h"

namespace quillon::testkit {

Bytes sampleText(std::size_t n, std::uint32_t seed);

// Every byte value, CR LF, lone CRs and the control bytes the clean-up
// drops, over several records: a file only binary mode keeps whole.
Bytes binarySample();

}  // namespace quillon::testkit
