#include "record/compress.h"

namespace quillon {

std::size_t compressBlock(const std::uint8_t* src, std::size_t n, std::uint8_t* out) {
  return compressBlockReference(src, n, out);
}

}  // namespace quillon
