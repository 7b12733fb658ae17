// The switch scan and the program's banner and usage.
#include <gtest/gtest.h>

#include "cli/run_options.h"
#include "support/test_support.h"

namespace quillon::test {
namespace {

TEST(SwitchScan, Cases) {
  struct Case {
    std::vector<const char*> args;
    bool decode, binary, report, compress;
    int category;
    int firstPositional;
  };
  const Case cases[] = {
      {{"a", "b", "c"}, false, false, false, true, 0, 1},
      {{"-d", "a", "b"}, true, false, false, true, 0, 2},
      {{"-x", "a", "b", "c"}, false, false, false, true, 0, 2},
      {{"\\n", "a", "b", "c"}, false, false, false, false, 0, 2},
      {{"-nb", "a", "b", "c"}, false, false, false, false, 0, 2},
      {{"-N", "a", "b", "c"}, false, false, false, true, 0, 2},
      {{"-c7", "a"}, false, false, false, true, 7, 2},
      {{"-c", "a"}, false, false, false, true, 0, 2},
      {{"-cX", "a"}, false, false, false, true, 0, 2},
      {{"-c5", "-c-1", "a"}, false, false, false, true, -1, 3},
      {{"-c 12x", "a"}, false, false, false, true, 12, 2},
      {{"-c+3", "a"}, false, false, false, true, 3, 2},
      {{"-c70000", "a"}, false, false, false, true, 4464, 2},
      {{"-c99999999999999999999", "a"}, false, false, false, true, -1, 2},
      {{"-b", "-r", "-n"}, false, true, true, false, 0, 4},
      {{"a", "-n", "b", "c"}, false, false, false, true, 0, 1},
      {{"\\texts\\a.txt", "b", "c"}, false, false, false, true, 0, 2},
      {{"-", "a"}, false, false, false, true, 0, 2},
  };
  for (const auto& c : cases) {
    std::vector<const char*> argv = {"quillon"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto parsed = parseCommandLine(static_cast<int>(argv.size()), argv.data());
    std::string label = c.args[0];
    EXPECT_EQ(parsed.options.decode, c.decode) << label;
    EXPECT_EQ(parsed.options.binary, c.binary) << label;
    EXPECT_EQ(parsed.options.report, c.report) << label;
    EXPECT_EQ(parsed.options.compress, c.compress) << label;
    EXPECT_EQ(parsed.options.category, c.category) << label;
    EXPECT_EQ(parsed.firstPositional, c.firstPositional) << label;
  }
}

const std::string kUsage =
    "Quillon ver 2\n"
    "\nsyntax quillon [-n] [-b] [-c#] <text-file> <prc-file> <story-name>"
    "\n                 convert text files to .PDB format"
    "\n       quillon -d [-b] <pdb-file> <text-file>"
    "\n                 decodes the PDB back into the txt file"
    "\n       -n builds the .pdb file without compression"
    "\n       -b option compresses/decompresses binary"
    "\n       -c# option marks the data for category # (0...15) default:0";

TEST(Program, UsageWhenTooFewArguments) {
  TempDir dir;
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"a.txt"},
      {"a.txt", "a.pdb"},        // two file arguments alone
      {"-n", "-b", "-r"},        // enough arguments, no positionals
      {"-d", "a.pdb"},           // decoding needs two positionals
      {"-n", "a.txt", "a.pdb"},  // encoding needs three
  };
  for (const auto& args : cases) {
    RunResult r = runQuillon(args, dir.root());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, kUsage);
  }
  EXPECT_TRUE(listFolder(dir.root()).empty());
}

}  // namespace
}  // namespace quillon::test
