#include "cli/run_options.h"

#include <cstdlib>

namespace quillon {

std::int16_t parseCategory(const char* digits) {
  // strtol skips white space, takes a sign and digits, and saturates rather
  // than overflowing; the conversions to int and on to 16 bits wrap.
  long value = std::strtol(digits, nullptr, 10);
  return static_cast<std::int16_t>(static_cast<int>(value));
}

ParsedCommandLine parseCommandLine(int argc, const char* const* argv) {
  ParsedCommandLine parsed;
  int i = 1;
  for (; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] != '-' && arg[0] != '\\') break;
    switch (arg[1]) {
      case 'd':
        parsed.options.decode = true;
        break;
      case 'b':
        parsed.options.binary = true;
        break;
      case 'r':
        parsed.options.report = true;
        break;
      case 'n':
        parsed.options.compress = false;
        break;
      case 'c':
        parsed.options.category = parseCategory(arg + 2);
        break;
      default:
        break;  // unknown switches are skipped silently
    }
  }
  parsed.firstPositional = i;
  return parsed;
}

}  // namespace quillon
