#include "cli/run_options.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace quillon {

std::int16_t parseCategory(const char* digits) {
  // strtol skips white space, takes a sign and digits, and saturates rather
  // than overflowing; the conversions to int and on to 16 bits wrap.
  long value = std::strtol(digits, nullptr, 10);
  return static_cast<std::int16_t>(static_cast<int>(value));
}

namespace {

constexpr std::string_view kCharsetOption = "--charset";
constexpr std::string_view kLinesOption = "--bookmark-lines";
constexpr std::string_view kListOption = "--bookmark-list";

// An option with a value, "--NAME=VALUE" or "--NAME VALUE" (the next word).
// Returns false when w is not that option; value is null when the value is
// missing or empty, which is refused.
bool valueOption(std::string_view option, int argc, const char* const* argv, int& next,
                 const char*& value) {
  const std::string_view w(argv[next]);
  value = nullptr;
  if (w == option) {
    if (next + 1 < argc && argv[next + 1][0] != '\0') value = argv[++next];
    return true;
  }
  if (w.starts_with(option) && w.size() > option.size() && w[option.size()] == '=') {
    if (w.size() > option.size() + 1) value = argv[next] + option.size() + 1;
    return true;
  }
  return false;
}
constexpr std::string_view kUnwrapOption = "--unwrap=";

// The width of --unwrap=N: 0 to 9999, digits only.
bool readWidth(const char* digits, std::uint32_t& width) {
  std::uint32_t value = 0;
  const char* p = digits;
  for (; *p >= '0' && *p <= '9' && p - digits < 4; ++p)
    value = value * 10 + static_cast<std::uint32_t>(*p - '0');
  if (p == digits || *p != '\0') return false;
  width = value;
  return true;
}

void setCharset(const char* name, ParsedCommandLine& parsed) {
  if (std::strcmp(name, "list") == 0) {
    parsed.action = CommandAction::listCharsets;
    return;
  }
  parsed.options.charset = name;
  parsed.options.utf8 = true;
}

// One "--" word, and the word after it for an option that takes its value
// there. Returns false when the word is no option of ours; next is moved
// past a value taken from the next word.
bool readLongOption(int argc, const char* const* argv, int& next, ParsedCommandLine& parsed) {
  const char* word = argv[next];
  const std::string_view w(word);
  RunOptions& o = parsed.options;
  if (w == "--help") {
    parsed.action = CommandAction::help;
  } else if (w == "--version") {
    parsed.action = CommandAction::version;
  } else if (w == "--info") {
    parsed.action = CommandAction::info;
  } else if (w == "--quiet") {
    o.quiet = true;
  } else if (w == "--utf8") {
    o.utf8 = true;
  } else if (w == "--lf") {
    o.lf = true;
  } else if (w == "--ztxt") {
    o.ztxt = true;
  } else if (w == "--unwrap") {
    o.unwrap = true;
    o.unwrapAll = false;
    o.unwrapWidth = 0;
  } else if (w.starts_with(kUnwrapOption)) {
    if (!readWidth(word + kUnwrapOption.size(), o.unwrapWidth)) return false;
    o.unwrap = true;
    o.unwrapAll = o.unwrapWidth == 0;
  } else if (w == "--bookmarks") {
    o.bookmarks = true;
  } else if (const char* value = nullptr; valueOption(kLinesOption, argc, argv, next, value)) {
    if (!value) return false;
    o.bookmarkLines = true;
    o.bookmarkExpression = value;
  } else if (valueOption(kListOption, argc, argv, next, value)) {
    if (!value) return false;
    o.bookmarkList = value;
  } else if (w == kCharsetOption) {
    // An empty name would read as "the default set", which is not what was
    // typed: it is refused with the other malformed options.
    if (next + 1 >= argc || argv[next + 1][0] == '\0') return false;
    setCharset(argv[++next], parsed);
  } else if (w.starts_with(kCharsetOption) && w[kCharsetOption.size()] == '=' &&
             w.size() > kCharsetOption.size() + 1) {
    setCharset(word + kCharsetOption.size() + 1, parsed);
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
  bool switches = true;     // still before the first positional
  bool longOptions = true;  // no "--" yet
  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i];
    if (longOptions && std::strcmp(word, "--") == 0) {
      switches = false;
      longOptions = false;
      continue;
    }
    if (longOptions && word[0] == '-' && word[1] == '-') {
      if (!readLongOption(argc, argv, i, parsed)) {
        parsed.action = CommandAction::badLongOption;
        parsed.badLongOption = word;
      }
      // --info reads the rest as its files; the others end the scan.
      if (parsed.action != CommandAction::run && parsed.action != CommandAction::info) {
        return parsed;
      }
      continue;
    }
    // A lone "-" is standard input or output: a path.
    if (switches && (word[0] == '-' || word[0] == '\\') && std::strcmp(word, "-") != 0) {
      readLetters(word[0], word + 1, parsed);
      continue;
    }
    switches = false;
    parsed.positionals.push_back(word);
  }
  return parsed;
}

}  // namespace quillon
