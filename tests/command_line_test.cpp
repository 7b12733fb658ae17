// The switch scan, and the program's answers to its command line: usage,
// --help, --version, refused options, combined and unknown letters.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "cli/run_options.h"
#include "cli/usage.h"
#include "support/test_support.h"

namespace quillon::test {
namespace {

// The scan's result in one line: the action, the options that differ from
// the defaults, each unknown letter as ?<prefix><letter>, then after '|'
// the positionals.
std::string describe(const ParsedCommandLine& p) {
  // The parts are appended in a fixed order, whatever order the words were typed in, so "-nb" and
  // "-bn" both give "run b n". An expected string in the table has to follow the order of the
  // statements below.
  std::string s;
  // There is no default branch: an action without a case here would leave s empty, and its line
  // would start with the options.
  switch (p.action) {
    case CommandAction::run:
      s = "run";
      break;
    case CommandAction::help:
      s = "help";
      break;
    case CommandAction::version:
      s = "version";
      break;
    case CommandAction::badLongOption:
      s = std::string("bad ") + p.badLongOption;
      break;
    case CommandAction::listCharsets:
      s = "charsets";
      break;
    case CommandAction::info:
      s = "info";
      break;
  }
  const RunOptions& o = p.options;
  if (o.decode) s += " d";
  if (o.binary) s += " b";
  if (o.report) s += " r";
  // Compression is on unless switched off, so the letter n stands for compress being false.
  if (!o.compress) s += " n";
  if (o.category != 0) s += " c" + std::to_string(o.category);
  if (o.quiet) s += " quiet";
  if (o.utf8) s += " utf8";
  if (!o.charset.empty()) s += " charset=" + o.charset;
  // These three lines build one word without spaces between the parts: " unwrap" alone, "=0" added
  // for unwrapAll, or the width added when it is not zero, as in " unwrap=60". The case
  // "--unwrap=0 --unwrap" expects a plain "unwrap", so the later option has to clear what the
  // earlier one set.
  if (o.unwrap) s += " unwrap";
  if (o.unwrapAll) s += "=0";
  if (o.unwrapWidth != 0) s += "=" + std::to_string(o.unwrapWidth);
  if (o.lf) s += " lf";
  // Starting from a std::string makes each + append text; a bare literal plus a char would move a
  // pointer instead.
  for (const UnknownSwitch& u : p.unknownSwitches) s += std::string(" ?") + u.prefix + u.letter;
  // The bar is added even when no positionals follow, so such a result ends in "|", as in "help
  // |".
  s += " |";
  for (const char* word : p.positionals) s += std::string(" ") + word;
  return s;
}

TEST(SwitchScan, Cases) {
  struct Case {
    std::vector<const char*> args;
    const char* expected;
  };
  // The category wraps to a signed 16-bit value: 70000 - 65536 = 4464. The twenty-digit number
  // comes out as -1, which is what the low 16 bits of the largest signed integer give. Help,
  // version, a charset list and a bad long option end the scan where they stand, so "--help
  // --bogus" is help and later words are not collected. "--info" lets the scan go on: "--info a
  // --utf8 b" still yields utf8 and both positionals.
  const Case cases[] = {
      {{"a", "b", "c"}, "run | a b c"},
      {{"-d", "a", "b"}, "run d | a b"},
      // Every letter of a word counts.
      {{"-nb", "a", "b", "c"}, "run b n | a b c"},
      {{"-bn", "a", "b", "c"}, "run b n | a b c"},
      {{"-db", "a", "b"}, "run d b | a b"},
      {{"-b", "-r", "-n"}, "run b r n |"},
      {{"-nn", "-dd", "a"}, "run d n | a"},
      // c takes the rest of its word, read like atoi.
      {{"-nc3", "a"}, "run n c3 | a"},
      {{"-c3n", "a"}, "run c3 | a"},
      {{"-cn", "a"}, "run | a"},
      {{"-c7", "a"}, "run c7 | a"},
      {{"-c", "a"}, "run | a"},
      {{"-cX", "a"}, "run | a"},
      {{"-c5", "-c-1", "a"}, "run c-1 | a"},
      {{"-c 12x", "a"}, "run c12 | a"},
      {{"-c+3", "a"}, "run c3 | a"},
      {{"-c70000", "a"}, "run c4464 | a"},
      {{"-c99999999999999999999", "a"}, "run c-1 | a"},
      // Unknown letters are kept with the prefix typed, one per letter;
      // letters are case-sensitive.
      {{"-x", "a"}, "run ?-x | a"},
      {{"-xny", "a"}, "run n ?-x ?-y | a"},
      {{"-N", "a"}, "run ?-N | a"},
      {{"-d-b", "a"}, "run d b ?-- | a"},
      {{"\\n", "a"}, "run n | a"},
      {{"\\-n", "a"}, "run n ?\\- | a"},
      {{"\\", "a"}, "run | a"},
      // A path with a leading backslash is a switch word.
      {{"\\texts\\a.txt", "b", "c"},
       "run ?\\t ?\\e ?\\x ?\\t ?\\s ?\\\\ ?\\a ?\\. ?\\t ?\\x ?\\t | b c"},
      {{"\\docs\\b.txt", "b", "c"}, "run d ?\\o | b c"},
      // A lone '-' is a path; "--" ends the switches.
      {{"-", "a", "b"}, "run | - a b"},
      {{"-n", "-", "a", "b"}, "run n | - a b"},
      {{"--", "-n", "a", "b"}, "run | -n a b"},
      {{"-n", "--", "--", "a"}, "run n | -- a"},
      // After the first positional the letter switches are positionals;
      // long options count wherever they stand, up to a "--".
      {{"a", "-n", "b", "c"}, "run | a -n b c"},
      {{"a", "b", "c", "--utf8", "--unwrap"}, "run utf8 unwrap | a b c"},
      {{"a", "--quiet", "b", "-", "c"}, "run quiet | a b - c"},
      {{"a", "--", "--utf8", "-n"}, "run | a --utf8 -n"},
      {{"a", "b", "--charset", "koi8-r", "c"}, "run utf8 charset=koi8-r | a b c"},
      {{"a", "--bogus", "--help"}, "bad --bogus | a"},
      {{"a", "b", "c", "--help"}, "help | a b c"},
      // Long options.
      {{"--quiet", "--utf8", "--unwrap", "a"}, "run quiet utf8 unwrap | a"},
      {{"--charset=windows-1250", "a"}, "run utf8 charset=windows-1250 | a"},
      {{"--charset=koi8-r", "--charset=palm-latin", "a"}, "run utf8 charset=palm-latin | a"},
      {{"--help"}, "help |"},
      {{"-n", "--version", "a", "b", "c"}, "version n |"},
      {{"--help", "--bogus"}, "help |"},
      {{"--bogus", "--help"}, "bad --bogus |"},
      {{"-x", "--bogus", "a", "b", "c"}, "bad --bogus ?-x |"},
      {{"--Help"}, "bad --Help |"},
      {{"--utf8=yes", "a"}, "bad --utf8=yes |"},
      {{"--charset", "a"}, "run utf8 charset=a |"},
      {{"--charset"}, "bad --charset |"},
      {{"--charset", ""}, "bad --charset |"},
      {{"--charset=list", "a"}, "charsets |"},
      {{"--charset", "list"}, "charsets |"},
      {{"--unwrap=60", "a"}, "run unwrap=60 | a"},
      {{"--unwrap=0", "--unwrap", "a"}, "run unwrap | a"},
      {{"--unwrap=", "a"}, "bad --unwrap= |"},
      {{"--unwrap=6x", "a"}, "bad --unwrap=6x |"},
      {{"--unwrap=12345", "a"}, "bad --unwrap=12345 |"},
      {{"--lf", "-d", "a", "b"}, "run d lf | a b"},
      {{"--info", "a", "--utf8", "b"}, "info utf8 | a b"},
      {{"a", "--info", "-n"}, "info | a -n"},
      {{"--charset=", "a"}, "bad --charset= |"},
      {{"---n", "a"}, "bad ---n |"},
  };
  for (const auto& c : cases) {
    // The scan expects the program's name at index 0. Unlike the argv of main, this array has no
    // null pointer after its last word, so the scan must stop by the count; the lone "--charset"
    // case would otherwise read past the end looking for its value.
    std::vector<const char*> argv = {"quillon"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ParsedCommandLine parsed = parseCommandLine(static_cast<int>(argv.size()), argv.data());
    // The failure message reads args[0], so every case needs at least one word.
    EXPECT_EQ(describe(parsed), c.expected) << c.args[0];
  }
}

const std::string kBanner = "Quillon ver 2\n";

std::string usageText() {
  std::string s;
  // Nothing is put between the entries: the line breaks belong to the entries themselves. The
  // joined text begins with a line break and ends without one, which the tests below rely on when
  // they append it to other output.
  for (const char* line : kUsageLines) s += line;
  return s;
}

TEST(Program, UsageWhenTooFewArguments) {
  TempDir dir;
  // The seven lines exactly as scripts have long seen them.
  EXPECT_EQ(usageText(),
            "\nsyntax quillon [-n] [-b] [-c#] <text-file> <prc-file> <story-name>"
            "\n                 convert text files to .PDB format"
            "\n       quillon -d [-b] <pdb-file> <text-file>"
            "\n                 decodes the PDB back into the txt file"
            "\n       -n builds the .pdb file without compression"
            "\n       -b option compresses/decompresses binary"
            "\n       -c# option marks the data for category # (0...15) default:0");
  // A lone "-" counts as a positional, so the last case has two of the three that encoding needs.
  // None of the files named here is created, so the usage has to come before any attempt to open
  // the input.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"a.txt"},
      {"a.txt", "a.pdb"},        // two file arguments alone
      {"-n", "-b", "-r"},        // enough arguments, no positionals
      {"-d", "a.pdb"},           // decoding needs two positionals
      {"-n", "a.txt", "a.pdb"},  // encoding needs three
      {"-x", "a.txt"},           // too few: the unknown letter is not named
      {"--", "a.txt", "a.pdb"},  // "--" counts as an argument, not a positional
      {"-nc3", "-", "a.pdb"},
  };
  for (const auto& args : cases) {
    RunResult r = runQuillon(args, dir.root());
    EXPECT_EQ(r.status, 1);
    // The whole output is compared, so an additional message, such as one naming the -x, would
    // fail the case.
    EXPECT_EQ(r.output, kBanner + usageText());
  }
  // --quiet leaves out the banner, not the usage.
  RunResult r = runQuillon({"--quiet", "a.txt"}, dir.root());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, usageText());
  EXPECT_TRUE(listFolder(dir.root()).empty());
}

TEST(Program, HelpAndVersionNeedNoFiles) {
  TempDir dir;
  // The first list spells out its type so that the type of the range can be deduced; the lists
  // after it convert to that type.
  for (std::vector<std::string> args : {std::vector<std::string>{"--help"},
                                        {"--help", "a.txt", "a.pdb", "S"},
                                        {"-x", "--help", "--bogus"}}) {
    RunResult r = runQuillon(args, dir.root());
    EXPECT_EQ(r.status, 0);
    // Help is printed without the banner. In the third case neither the unknown -x before it nor
    // the --bogus after it leaves a trace.
    EXPECT_EQ(r.output, kHelpText);
  }
  // Every switch, long option and the '-' path are named.
  const std::string help = kHelpText;
  // The spaces around most names keep a short one from being found inside a longer one: " --unwrap
  // " does not match " --unwrap=N ".
  for (const char* name :
       {" -d ", " -b ", " -n ", " -c# ", " -r ", " --utf8 ", " --charset=NAME ", " --charset NAME",
        "--charset=list", " --unwrap ", " --unwrap=N ", " --lf ", " --info", " --quiet ",
        " --help ", " --version", " -- ", " - "}) {
    EXPECT_NE(help.find(name), std::string::npos) << name;
  }
  // One screen of 80 columns.
  std::size_t lines = 0;
  // Each pass measures one line from at up to its line break, which is not counted, and the next
  // starts one past it. For "ab\ncd\n" the pairs are 0 and 2, then 3 and 5, giving two lines of
  // length 2. Text after the last line break would be neither counted nor measured.
  for (std::size_t at = 0, end; (end = help.find('\n', at)) != std::string::npos; at = end + 1) {
    ++lines;
    EXPECT_LE(end - at, 80u) << help.substr(at, end - at);
  }
  EXPECT_LE(lines, 24u);
  for (std::vector<std::string> args :
       {std::vector<std::string>{"--version"}, {"-n", "--version", "a.txt", "a.pdb", "S"}}) {
    RunResult r = runQuillon(args, dir.root());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, std::string("quillon ") + QUILLON_VERSION + "\n");
    // regex_match has to cover the whole output, so the version must be exactly three dotted
    // numbers; a suffix or a missing part fails.
    EXPECT_TRUE(std::regex_match(r.output, std::regex("quillon [0-9]+\\.[0-9]+\\.[0-9]+\n")));
  }
  EXPECT_TRUE(listFolder(dir.root()).empty());
}

TEST(Program, UnknownLongOptionIsRefused) {
  TempDir dir;
  // Both files exist, so a run that carried on past the bad option would have real input to read
  // and a real file to overwrite; the checks after the loop would show it.
  writeFile(dir.path("a.txt"), bytesOf("text\n"));
  writeFile(dir.path("old.pdb"), bytesOf("old"));
  // The first case also has too few arguments, yet the unknown option is still the one reported.
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"},
      {"--bogus", "a.txt", "old.pdb", "S"},
      {"-n", "--unwrap=no", "a.txt", "old.pdb", "S"},
      {"-d", "--bogus", "old.pdb", "a.txt"},
  };
  for (const auto& args : cases) {
    RunResult r = runQuillon(args, dir.root());
    EXPECT_EQ(r.status, 1);
    // The refused word is args[0] when that is "--bogus" and args[1] otherwise, so a new case must
    // put its bad option in one of these places. An option with a bad value is named whole, as
    // "--unwrap=no".
    std::string word = args[0] == "--bogus" ? args[0] : args[1];
    // No line break is needed after the word because the usage text starts with one.
    EXPECT_EQ(r.output, kBanner + "unknown option " + word + usageText());
  }
  EXPECT_EQ(listFolder(dir.root()), (std::vector<std::string>{"a.txt", "old.pdb"}));
  EXPECT_EQ(readFile(dir.path("old.pdb")), bytesOf("old"));
  EXPECT_EQ(readFile(dir.path("a.txt")), bytesOf("text\n"));
}

TEST(Program, TextOptionsAreRefusedWithBinary) {
  TempDir dir;
  writeFile(dir.path("a.txt"), bytesOf("text\n"));
  // A real database is needed for the decoding case, and it gives the encoding cases an existing
  // output that a refusal must leave alone.
  ASSERT_EQ(runQuillon({"a.txt", "a.pdb", "S"}, dir.root()).status, 0);
  const Bytes database = readFile(dir.path("a.pdb"));
  struct Case {
    std::vector<std::string> args;
    const char* named;
  };
  // In the second case -b comes after the text option, so the conflict cannot be judged until the
  // scan is complete. The third gives two text options, and the message names --charset rather
  // than --utf8.
  const Case cases[] = {
      {{"-b", "--utf8", "a.txt", "a.pdb", "S"}, "--utf8"},
      {{"--unwrap", "-nb", "a.txt", "a.pdb", "S"}, "--unwrap"},
      {{"-b", "--utf8", "--charset=koi8-r", "a.txt", "a.pdb", "S"}, "--charset"},
      {{"-db", "--utf8", "a.pdb", "a.txt"}, "--utf8"},
  };
  for (const auto& c : cases) {
    RunResult r = runQuillon(c.args, dir.root());
    EXPECT_EQ(r.status, 1) << c.named;
    // The message ends the output: this refusal does not print the usage.
    EXPECT_EQ(r.output, kBanner + c.named + " cannot be used with -b\n");
  }
  EXPECT_EQ(readFile(dir.path("a.pdb")), database);
  EXPECT_EQ(readFile(dir.path("a.txt")), bytesOf("text\n"));
  EXPECT_EQ(listFolder(dir.root()), (std::vector<std::string>{"a.pdb", "a.txt"}));
}

TEST(Program, CombinedLettersKeepABinaryFileByteForByte) {
  TempDir dir;
  const Bytes data = testkit::binarySample();
  writeFile(dir.path("data.bin"), data);
  // The same database as the letters given one by one.
  ASSERT_EQ(runQuillon({"-n", "-b", "data.bin", "apart.pdb", "Data"}, dir.root()).status, 0);
  const Bytes apart = readFile(dir.path("apart.pdb"));
  struct Case {
    const char* encode;
    const char* decode;
  };
  for (const Case& c : {Case{"-nb", "-db"}, Case{"-bn", "-bd"}, Case{"\\nb", "\\db"}}) {
    SCOPED_TRACE(c.encode);
    // A copy left by the previous pass would satisfy the comparison below even if this pass wrote
    // nothing. On the first pass there is no such file, and remove then just returns false.
    std::filesystem::remove(dir.path("copy.bin"));
    ASSERT_EQ(runQuillon({c.encode, "data.bin", "data.pdb", "Data"}, dir.root()).status, 0);
    // Input and story name match those of the first run, and only the output's file name differs,
    // so equality also shows that this name does not get into the database.
    EXPECT_EQ(readFile(dir.path("data.pdb")), apart);
    ASSERT_EQ(runQuillon({c.decode, "data.pdb", "copy.bin"}, dir.root()).status, 0);
    EXPECT_EQ(readFile(dir.path("copy.bin")), data);
  }
  // Compressed, the letters still combine: -b keeps the bytes.
  ASSERT_EQ(runQuillon({"-bc3", "data.bin", "data.pdb", "Data"}, dir.root()).status, 0);
  ASSERT_EQ(runQuillon({"-db", "data.pdb", "copy.bin"}, dir.root()).status, 0);
  EXPECT_EQ(readFile(dir.path("copy.bin")), data);
  // The list starts at byte 78, after the header, and an entry opens with a four-byte offset, so
  // byte 82 is the one holding the category. Its low half is the 3 given by -bc3.
  EXPECT_EQ(readFile(dir.path("data.pdb"))[78 + 4], 0x43);  // category 3 in entry 0
}

TEST(Program, UnknownLettersAreNamedAndTheRunGoesOn) {
  TempDir dir;
  writeFile(dir.path("in.txt"), sampleText(9000, 11));
  RunResult plain = runQuillon({"in.txt", "plain.pdb", "S"}, dir.root());
  ASSERT_EQ(plain.status, 0);
  // The banner has to be at the front, since the comparisons below are built by cutting off its
  // length and putting it back.
  ASSERT_EQ(plain.output.compare(0, kBanner.size(), kBanner), 0);
  // What the plain run printed after its banner, for out.pdb.
  RunResult named = runQuillon({"in.txt", "out.pdb", "S"}, dir.root());
  // This run writes to the same file name as the runs in the loop, so text that mentions the
  // output is the same in both.
  const std::string after = named.output.substr(kBanner.size());
  struct Case {
    std::vector<std::string> switches;
    std::string lines;
  };
  const Case cases[] = {
      {{"-x"}, "unknown switch -x ignored\n"},
      {{"\\x"}, "unknown switch \\x ignored\n"},
      {{"-xN", "-q"},
       "unknown switch -x ignored\nunknown switch -N ignored\nunknown switch -q ignored\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.switches[0]);
    std::vector<std::string> args = c.switches;
    // The switches must come before the file names: after the first positional, "-x" would be
    // taken as a positional itself.
    args.insert(args.end(), {"in.txt", "out.pdb", "S"});
    RunResult r = runQuillon(args, dir.root());
    EXPECT_EQ(r.status, 0);
    // The lines stand between the banner and the normal output, one for each letter in the order
    // typed, even when one word holds several.
    EXPECT_EQ(r.output, kBanner + c.lines + after);
    // plain.pdb is not written again after the first run, so it stays a fixed reference while each
    // pass overwrites out.pdb.
    EXPECT_EQ(readFile(dir.path("out.pdb")), readFile(dir.path("plain.pdb")));
  }
  // Under --quiet there is no banner; the letter is still named first.
  RunResult r = runQuillon({"--quiet", "-x", "in.txt", "out.pdb", "S"}, dir.root());
  EXPECT_EQ(r.status, 0);
  // Searching backwards from position 0 can match only there, so this tests how the output begins;
  // what follows is left open.
  EXPECT_EQ(r.output.rfind("unknown switch -x ignored\n", 0), 0u) << r.output;
  EXPECT_EQ(readFile(dir.path("out.pdb")), readFile(dir.path("plain.pdb")));
}

TEST(Program, LoneDashIsAPath) {
  TempDir dir;
  const Bytes text = sampleText(6000, 12);
  writeFile(dir.path("in.txt"), text);
  // The same text on standard input and in a file named "-": whichever the
  // run reads, a path it is, and the database is that of the text.
  writeFile(dir.path("-"), text);
  // The second round puts a switch before the path, so a "-" is tried both as the first word and
  // after a letter switch.
  for (std::vector<std::string> switches : {std::vector<std::string>{}, {"-n"}}) {
    std::vector<std::string> args = switches;
    args.insert(args.end(), {"in.txt", "ref.pdb", "S"});
    // The reference is made with the same switches as the run under test, since -n changes the
    // bytes of the database.
    ASSERT_EQ(runQuillon(args, dir.root()).status, 0);
    args = switches;
    args.insert(args.end(), {"-", "out.pdb", "S"});
    RunResult r = runQuillonWithInput(args, dir.root(), "in.txt");
    EXPECT_EQ(r.status, 0) << r.output;
    // An unknown letter would not change the exit status, so its message has to be looked for
    // separately.
    EXPECT_EQ(r.output.find("unknown switch"), std::string::npos);
    EXPECT_EQ(readFile(dir.path("out.pdb")), readFile(dir.path("ref.pdb")));
  }
}

TEST(Program, DoubleDashEndsTheSwitches) {
  TempDir dir;
  const Bytes text = sampleText(3000, 13);
  // Without the "--", this name would be read as the letter n followed by unknown letters, and
  // "--x.pdb" would be refused as an unknown long option.
  writeFile(dir.path("-n.txt"), text);
  writeFile(dir.path("in.txt"), text);
  ASSERT_EQ(runQuillon({"in.txt", "ref.pdb", "S"}, dir.root()).status, 0);
  RunResult r = runQuillon({"--", "-n.txt", "--x.pdb", "S"}, dir.root());
  EXPECT_EQ(r.status, 0) << r.output;
  // The output exists under this name only if the word was taken as a path. Its equality with the
  // reference also shows that the "-n" in the input's name did not turn compression off.
  EXPECT_EQ(readFile(dir.path("--x.pdb")), readFile(dir.path("ref.pdb")));
}

}  // namespace
}  // namespace quillon::test
