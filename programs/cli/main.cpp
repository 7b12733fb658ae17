// quillon: converts text files to Palm OS e-text databases and back.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "bookmarks/line_pattern.h"
#include "cli/run_options.h"
#include "cli/usage.h"
#include "io/console.h"
#include "io/files.h"
#include "io/hints.h"
#include "io/markup_input.h"
#include "io/palm_run.h"
#include "io/platform.h"
#include "io/runs.h"
#include "text/charset.h"
#include "text/charset_choice.h"

namespace {

quillon::ExitStatus usage() {
  for (const char* line : quillon::kUsageLines) quillon::warn("%s", line);
  quillon::hint("quillon --help lists every option");
  return quillon::ExitStatus::usage;
}

// --charset=list: each set with the other names it is known by.
quillon::ExitStatus listCharsets() {
  for (const quillon::Charset& set : quillon::allCharsets()) {
    std::string line = set.name;
    const char* comma = "  (also ";
    for (const quillon::CharsetAlias& a : quillon::charsetAliases()) {
      if (std::strcmp(a.name, set.name) != 0) continue;
      line += comma;
      line += a.alias;
      comma = ", ";
    }
    if (std::strcmp(comma, ", ") == 0) line += ")";
    if (&set == &quillon::palmLatin()) line += "  the default";
    std::printf("%s\n", line.c_str());
  }
  return quillon::ExitStatus::success;
}

// The words beyond what the run needs, on the message stream, with advice.
void reportExtraWords(const std::vector<const char*>& positional, std::size_t needed,
                      bool encoding) {
  if (positional.size() <= needed) return;
  std::string words;
  for (std::size_t i = needed; i < positional.size(); ++i) {
    if (!words.empty()) words += ' ';
    words += positional[i];
  }
  quillon::warn("extra arguments ignored: %s\n", words.c_str());
  if (encoding) {
    std::string name = positional[2];
    name += ' ';
    name += words;
    quillon::hint("a story name with spaces needs quotes: \"%s\"", name.c_str());
  }
  quillon::hint("switches go before the files: quillon [switches] <files>");
}

// A --charset that names no single-byte set of the handheld is refused
// before any file is touched.
bool charsetKnown(const std::string& name) {
  if (name.empty()) return true;
  const quillon::Charset* set = nullptr;
  switch (quillon::findCharset(name, set)) {
    case quillon::CharsetLookup::found:
      return true;
    case quillon::CharsetLookup::multiByte:
      quillon::sayProblem(
          "--charset=%s: not a single-byte character set; a handheld reads one "
          "byte per character",
          name.c_str());
      return false;
    case quillon::CharsetLookup::unknown:
      break;
  }
  quillon::sayProblem("--charset=%s: unknown character set", name.c_str());
  const std::vector<const char*> nearest = quillon::nearestCharsetNames(name);
  if (!nearest.empty()) {
    std::string names;
    for (const char* n : nearest)
      names += std::string(names.empty() ? "" : " or ") + "--charset=" + n;
    quillon::hint("did you mean %s?", names.c_str());
  }
  quillon::hint("quillon --charset=list shows every set it knows");
  return false;
}

// The text options transform the text; binary mode promises to leave every
// byte alone, so the two together are refused before any file is touched.
// Returns the option to name, or nullptr when the options agree.
const char* textOptionAgainstBinary(const quillon::RunOptions& o) {
  if (!o.binary) return nullptr;
  if (!o.charset.empty()) return "--charset";
  if (o.utf8) return "--utf8";
  if (o.unwrap) return "--unwrap";
  if (o.lf) return "--lf";
  return nullptr;
}

// The bookmark options that make bookmarks belong to writing a database;
// with -d only --bookmark-list counts (the bookmarks read out to it).
// Returns the option to name, or nullptr when the options agree.
const char* bookmarkOptionAgainstDecode(const quillon::RunOptions& o) {
  if (o.ztxt && !o.decode) {
    // A zTXT book takes the bookmarks found in its text (--bookmarks,
    // --bookmark-lines) into its own records; a list is not read for one.
    if (!o.bookmarkList.empty()) return "--bookmark-list";
  }
  if (!o.decode) return nullptr;
  if (o.bookmarks) return "--bookmarks";
  if (o.bookmarkLines) return "--bookmark-lines";
  return nullptr;
}

// A bad expression of --bookmark-lines is refused before any file is
// touched, with the library's words and the byte of the expression.
bool bookmarkExpressionGood(const quillon::RunOptions& o) {
  if (!o.bookmarkLines) return true;
  quillon::LinePatternFault fault;
  if (quillon::LinePattern::compile(o.bookmarkExpression, nullptr, fault)) return true;
  quillon::sayProblem("--bookmark-lines: %s at offset %zu", fault.message.c_str(), fault.offset);
  return false;
}

// Whether standard output is where the data would go. When the command
// line is refused before its positionals are known, any word that would
// send data there counts, so that the reader of a pipe never gets the
// usage text.
bool dataOnStandardOutput(const quillon::ParsedCommandLine& parsed, int argc,
                          const char* const* argv) {
  if (parsed.positionals.size() >= 2) return quillon::isStandardOutput(parsed.positionals[1]);
  if (parsed.action != quillon::CommandAction::badLongOption) return false;
  for (int i = 1; i < argc; ++i) {
    if (argv[i] != parsed.badLongOption && quillon::isStandardOutput(argv[i])) return true;
  }
  return false;
}

quillon::ExitStatus run(int argc, const char* const* argv) {
  const quillon::ParsedCommandLine parsed = quillon::parseCommandLine(argc, argv);
  const quillon::RunOptions& options = parsed.options;
  // Asked for on purpose: the answer alone, on standard output, and success.
  if (parsed.action == quillon::CommandAction::help) {
    std::fputs(quillon::kHelpText, stdout);
    return quillon::ExitStatus::success;
  }
  if (parsed.action == quillon::CommandAction::version) {
    std::fputs(quillon::kVersionLine, stdout);
    return quillon::ExitStatus::success;
  }
  if (parsed.action == quillon::CommandAction::listCharsets) return listCharsets();
  if (options.quiet) quillon::silenceHints();
  if (parsed.action == quillon::CommandAction::info) {
    if (parsed.positionals.empty()) {
      quillon::sayProblem("--info: no file named");
      return quillon::ExitStatus::usage;
    }
    if (!charsetKnown(options.charset)) return quillon::ExitStatus::usage;
    return quillon::describeFiles(parsed.positionals, options);
  }

  // When standard output carries the data, every message goes to
  // standard error, the banner included.
  const std::vector<const char*>& positional = parsed.positionals;
  if (dataOnStandardOutput(parsed, argc, argv)) quillon::sendMessagesToStandardError();
  if (options.quiet) quillon::silenceProgress();
  quillon::say("Quillon ver 2\n");
  if (parsed.action == quillon::CommandAction::badLongOption) {
    quillon::warn("unknown option %s", parsed.badLongOption);
    return usage();
  }
  // Switches count here: three arguments of any kind pass; a book in
  // markup (EPUB, HTML) may leave its story name out.
  const bool nameFromBook =
      !options.decode && positional.size() == 2 && quillon::isMarkupFile(positional[0]);
  if (argc < 4 && !nameFromBook) return usage();
  for (const quillon::UnknownSwitch& s : parsed.unknownSwitches) {
    quillon::warn("unknown switch %c%c ignored\n", s.prefix, s.letter);
  }
  reportExtraWords(positional, options.decode ? 2 : 3, !options.decode);
  if (const char* refused = textOptionAgainstBinary(options)) {
    quillon::sayProblem("%s cannot be used with -b", refused);
    return quillon::ExitStatus::usage;
  }
  if (!charsetKnown(options.charset)) return quillon::ExitStatus::usage;
  if (const char* refused = bookmarkOptionAgainstDecode(options)) {
    quillon::sayProblem("%s cannot be used with %s", refused, options.decode ? "-d" : "--ztxt");
    return quillon::ExitStatus::usage;
  }
  if (!bookmarkExpressionGood(options)) return quillon::ExitStatus::usage;

  if (options.decode) {
    if (positional.size() < 2) return usage();
    return quillon::decodeFile(positional[0], positional[1], options);
  }
  if (nameFromBook) return quillon::encodeFile(positional[0], positional[1], nullptr, options);
  if (positional.size() < 3) return usage();
  if (options.ztxt)
    return quillon::encodeZtxtFile(positional[0], positional[1], positional[2], options);
  return quillon::encodeFile(positional[0], positional[1], positional[2], options);
}

}  // namespace

int main(int argc, char** argv) {
  quillon::platform::guardStandardStreams();
  quillon::platform::ignoreBrokenPipe();
  argv = quillon::platform::utf8Arguments(argc, argv);
  quillon::platform::bufferStandardOutput();
  int status;
  try {
    status = static_cast<int>(run(argc, argv));
  } catch (const std::bad_alloc&) {
    // A hostile database can ask for more memory than there is. The run's
    // files are closed and its temporary output removed on the way here.
    quillon::sayProblem("out of memory");
    status = static_cast<int>(quillon::ExitStatus::ioFailure);
  }
  quillon::endMessages();
  std::fflush(stdout);
  std::fflush(stderr);
  return status;
}
