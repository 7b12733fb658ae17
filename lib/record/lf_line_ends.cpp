/*
 * Copies the input in runs that end at each CR memchr finds, then decides from the next byte
 * whether that CR is written.
 */
#include "record/lf_line_ends.h"

#include <cstring>

namespace quillon {

std::size_t crLfToLfBlock(const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
  std::size_t m = 0;
  const std::uint8_t* p = in;
  const std::uint8_t* end = in + n;
  while (p < end) {
    const void* hit = std::memchr(p, '\r', static_cast<std::size_t>(end - p));
    const std::uint8_t* stop = hit ? static_cast<const std::uint8_t*>(hit) : end;
    std::memcpy(out + m, p, static_cast<std::size_t>(stop - p));
    m += static_cast<std::size_t>(stop - p);
    if (!hit) break;
    // Testing for the end first keeps stop[1] inside the input; CR CR LF becomes CR LF.
    if (stop + 1 == end || stop[1] != '\n') out[m++] = '\r';
    // Skips only the CR, so a following LF starts the next run.
    p = stop + 1;
  }
  return m;
}

}  // namespace quillon
