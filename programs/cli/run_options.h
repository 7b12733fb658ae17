// The command-line scan, pure: it reads the argument vector into the run's
// options and what the entry has to do, and prints nothing.
//
// Leading words that begin with '-' or '\' are switches; every letter of
// such a word counts ("-nb" is "-n -b"), except that 'c' takes the rest of
// its word as the category ("-nc3" is "-n -c3"). "--" ends the switches, a
// lone "-" is a path (standard input or output), and words that begin with
// "--" are long options. The first other word is the first positional;
// from there on the letter switches are positionals like any other word,
// while long options count wherever they stand, as GNU tools take them,
// until a "--". "--charset" takes its value in the same word after '=' or
// as the next word.
#pragma once

#include <cstdint>
#include <vector>

#include "io/runs.h"

namespace quillon {

enum class CommandAction {
  run,            // convert, with the options and positionals below
  help,           // --help: the full usage on standard output, status 0
  version,        // --version: "quillon X.Y.Z", status 0
  badLongOption,  // a word starting with "--" that is no known option: usage, status 1
  listCharsets,   // --charset=list: every set the program knows, status 0
  info,           // --info: what each positional file is
};

// A switch letter the program does not know, with the prefix it was typed
// with ('-' or '\'), to be reported as "unknown switch -x ignored".
struct UnknownSwitch {
  char prefix;
  char letter;
};

struct ParsedCommandLine {
  CommandAction action = CommandAction::run;
  RunOptions options;
  std::vector<UnknownSwitch> unknownSwitches;  // in the order typed
  const char* badLongOption = nullptr;         // the refused word, for badLongOption
  std::vector<const char*> positionals;        // file and name arguments, pointers into argv
};

// argv[0] is the program; the scan starts at argv[1]. It stops at --help,
// --version or an unknown long option: what follows is not read.
ParsedCommandLine parseCommandLine(int argc, const char* const* argv);

// The category number of "-c#": read as atoi reads it, from the character
// after the 'c' on. Out-of-range values wrap as the C library's conversion
// does instead of being undefined.
std::int16_t parseCategory(const char* digits);

}  // namespace quillon
