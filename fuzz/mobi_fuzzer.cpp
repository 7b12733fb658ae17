// The BOOK book reader on arbitrary bytes (palm_fuzz.h).
#include "palm_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quillon::fuzz::readPalmBookOf("BOOK", "MOBI", data, size);
  return 0;
}
