// The PNRd book reader on arbitrary bytes (palm_fuzz.h).
#include "palm_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quillon::fuzz::readPalmBookOf("PNRd", "PPrs", data, size);
  return 0;
}
