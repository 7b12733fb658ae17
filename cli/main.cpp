// quillon: converts text files to Palm OS e-text databases and back.
#include <cstdio>
#include <new>

#include "cli/run_options.h"
#include "database/console.h"
#include "database/platform.h"
#include "database/runs.h"

namespace {

constexpr const char* kUsage[] = {
    "\nsyntax quillon [-n] [-b] [-c#] <text-file> <prc-file> <story-name>",
    "\n                 convert text files to .PDB format",
    "\n       quillon -d [-b] <pdb-file> <text-file>",
    "\n                 decodes the PDB back into the txt file",
    "\n       -n builds the .pdb file without compression",
    "\n       -b option compresses/decompresses binary",
    "\n       -c# option marks the data for category # (0...15) default:0",
};

quillon::ExitStatus usage() {
  for (const char* line : kUsage) quillon::say("%s", line);
  return quillon::ExitStatus::usage;
}

quillon::ExitStatus run(int argc, const char* const* argv) {
  quillon::say("Quillon ver 2\n");
  // Switches count here: three arguments of any kind pass.
  if (argc < 4) return usage();
  quillon::ParsedCommandLine parsed = quillon::parseCommandLine(argc, argv);
  const char* const* positional = argv + parsed.firstPositional;
  int positionals = argc - parsed.firstPositional;
  if (parsed.options.decode) {
    if (positionals < 2) return usage();
    return quillon::decodeFile(positional[0], positional[1], parsed.options.binary);
  }
  if (positionals < 3) return usage();
  return quillon::encodeFile(positional[0], positional[1], positional[2], parsed.options);
}

}  // namespace

int main(int argc, char** argv) {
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
  std::fflush(stdout);
  return status;
}
