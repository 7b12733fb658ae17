#include "cli/run_options.h"

#include <cstdlib>
#include <cstring>

namespace quillon {

std::int16_t parseCategory(const char* digits) {
  // strtol skips white space, takes a sign and digits, and saturates rather
  // than overflowing; the conversions to int and on to 16 bits wrap.
  long value = std::strtol(digits, nullptr, 10);
  return static_cast<std::int16_t>(static_cast<int>(value));
}

namespace {

constexpr const char kCharsetOption[] = "--charset=";

// One "--" word. Returns false when the word is no option of ours.
bool readLongOption(const char* word, ParsedCommandLine& parsed) {
  RunOptions& o = parsed.options;
  if (std::strcmp(word, "--help") == 0) {
    parsed.action = CommandAction::help;
  } else if (std::strcmp(word, "--version") == 0) {
    parsed.action = CommandAction::version;
  } else if (std::strcmp(word, "--quiet") == 0) {
    o.quiet = true;
  } else if (std::strcmp(word, "--utf8") == 0) {
    o.utf8 = true;
  } else if (std::strcmp(word, "--unwrap") == 0) {
    o.unwrap = true;
  } else if (std::strncmp(word, kCharsetOption, sizeof kCharsetOption - 1) == 0 &&
             word[sizeof kCharsetOption - 1] != '\0') {
    // An empty name would read as "the default set", which is not what was
    // typed: it is refused with the other malformed options.
    o.charset = word + sizeof kCharsetOption - 1;
    o.utf8 = true;
  } else {
    return false;
  }
  return true;
}

// The letters of one switch word, after its prefix.
void readLetters(char prefix, const char* letters, ParsedCommandLine& parsed) {
  RunOptions& o = parsed.options;
  for (const char* p = letters; *p != '\0'; ++p) {
    switch (*p) {
      case 'd':
        o.decode = true;
        break;
      case 'b':
        o.binary = true;
        break;
      case 'r':
        o.report = true;
        break;
      case 'n':
        o.compress = false;
        break;
      case 'c':
        // The rest of the word is the number, digits or not.
        o.category = parseCategory(p + 1);
        return;
      default:
        parsed.unknownSwitches.push_back({prefix, *p});
        break;
    }
  }
}

}  // namespace

ParsedCommandLine parseCommandLine(int argc, const char* const* argv) {
  ParsedCommandLine parsed;
  int i = 1;
  for (; i < argc; ++i) {
    const char* word = argv[i];
    if (word[0] != '-' && word[0] != '\\') break;
    if (std::strcmp(word, "-") == 0) break;  // standard input or output: a path
    if (std::strcmp(word, "--") == 0) {
      ++i;
      break;
    }
    if (word[0] == '-' && word[1] == '-') {
      if (!readLongOption(word, parsed)) {
        parsed.action = CommandAction::badLongOption;
        parsed.badLongOption = word;
      }
      if (parsed.action != CommandAction::run) return parsed;
      continue;
    }
    readLetters(word[0], word + 1, parsed);
  }
  for (; i < argc; ++i) parsed.positionals.push_back(argv[i]);
  return parsed;
}

}  // namespace quillon
