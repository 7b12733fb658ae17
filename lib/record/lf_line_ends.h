// Line ends for Unix editors: a decoded record's CR LF pairs as LF alone,
// every other byte as it is. A CR that ends a record may pair with an LF
// that starts the next one; the run that writes the records in order
// decides that one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillon {

// Drops each CR that the next byte of in[0, n) shows to be followed by LF.
// out holds at least n bytes. Returns the number of bytes written.
std::size_t crLfToLfBlock(const std::uint8_t* in, std::size_t n, std::uint8_t* out);

}  // namespace quillon
