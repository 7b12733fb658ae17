// Faults around the runs, against the built program: full devices, read
// errors, runs killed half-way, runs side by side, paths that cannot be
// used, the same file twice, links and permissions.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "format/layout.h"
#include "support/test_support.h"

namespace quillon::test {
namespace {

constexpr const char* kBanner = "Quillon ver 2\n";

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Names in the folder that do not start with '.': what a user sees as files.
std::vector<std::string> visibleFiles(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& name : listFolder(folder)) {
    if (name[0] != '.') names.push_back(name);
  }
  return names;
}

mode_t modeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A database the program wrote, and the text it came from.
struct Sample {
  Bytes text;
  Bytes database;
};

Sample makeSample(const TempDir& dir, std::size_t textSize, std::uint32_t seed,
                  const std::vector<std::string>& switches = {}) {
  Sample s;
  s.text = sampleText(textSize, seed);
  writeFile(dir.path("sample.txt"), s.text);
  std::vector<std::string> args = switches;
  args.insert(args.end(), {"sample.txt", "sample.pdb", "Sample"});
  RunResult r = runQuillon(args, dir.root());
  EXPECT_EQ(r.status, 0) << r.output;
  s.database = readFile(dir.path("sample.pdb"));
  std::filesystem::remove(dir.path("sample.txt"));
  std::filesystem::remove(dir.path("sample.pdb"));
  return s;
}

const Bytes kOld = bytesOf("old content, to be kept\n");

// -------------------------------------------------------------------------
// A device that takes no bytes.

TEST(Faults, FullDeviceEndsWithStatus4AndAMessage) {
  QUILLON_POSIX_ONLY("no device refuses every write as /dev/full does");
  TempDir dir;
  Sample s = makeSample(dir, 10000, 1);
  writeFile(dir.path("a.txt"), s.text);
  writeFile(dir.path("a.pdb"), s.database);
  const struct {
    std::vector<std::string> args;
  } cases[] = {
      {{"a.txt", "/dev/full", "Story"}},
      {{"-n", "-b", "a.txt", "/dev/full", "Story"}},
      {{"-d", "a.pdb", "/dev/full"}},
      {{"-d", "-b", "a.pdb", "/dev/full"}},
  };
  for (const auto& c : cases) {
    RunResult r = runQuillon(c.args, dir.root());
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    EXPECT_EQ(r.status, 4);
    EXPECT_NE(r.output.find("\n/dev/full: write failed: "), std::string::npos) << r.output;
    EXPECT_TRUE(endsWith(r.output, "\n")) << r.output;
  }
  EXPECT_EQ(visibleFiles(dir.root()), (std::vector<std::string>{"a.pdb", "a.txt"}));
  EXPECT_EQ(readFile(dir.path("a.txt")), s.text);
  EXPECT_EQ(readFile(dir.path("a.pdb")), s.database);
}

// -------------------------------------------------------------------------
// An input on which reading fails. Some kernel attribute files say they hold
// 4096 bytes and answer every read with an I/O error; /proc/self/mem fails
// on its first page. The case runs with the first that behaves so here.

std::string unreadableInput(bool needsSize) {
  const char* const candidates[] = {
      "/sys/devices/system/cpu/cpu0/power/autosuspend_delay_ms",
      "/sys/devices/system/cpu/power/autosuspend_delay_ms",
      "/sys/devices/system/clockevents/power/autosuspend_delay_ms",
      "/proc/self/mem",
  };
  for (const char* path : candidates) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) continue;
    bool sized = ::fseeko(f, 0, SEEK_END) == 0 && ::ftello(f) > 0 && ::fseeko(f, 0, SEEK_SET) == 0;
    char b[128];
    bool fails = std::fread(b, 1, sizeof b, f) == 0 && std::ferror(f);
    std::fclose(f);
    if (fails && (sized || !needsSize)) return path;
  }
  return {};
}

TEST(Faults, ReadErrorOnTheTextEndsWithStatus4) {
  // The text must claim a size, or the run has no record to read.
  const std::string input = unreadableInput(true);
  if (input.empty()) GTEST_SKIP() << "no file on this machine reports a size and fails to read";
  TempDir dir;
  writeFile(dir.path("a.pdb"), kOld);
  RunResult r = runQuillon({input, "a.pdb", "Story"}, dir.root());
  EXPECT_EQ(r.status, 4);
  EXPECT_NE(r.output.find("\n" + input + ": read failed: "), std::string::npos) << r.output;
  EXPECT_EQ(readFile(dir.path("a.pdb")), kOld);
  EXPECT_EQ(listFolder(dir.root()), std::vector<std::string>{"a.pdb"});
}

TEST(Faults, ReadErrorOnTheDatabaseEndsWithStatus4) {
  const std::string input = unreadableInput(false);
  if (input.empty()) GTEST_SKIP() << "no file on this machine fails to read";
  TempDir dir;
  writeFile(dir.path("a.txt"), kOld);
  RunResult r = runQuillon({"-d", input, "a.txt"}, dir.root());
  EXPECT_EQ(r.status, 4);
  EXPECT_NE(r.output.find("\n" + input + ": read failed: "), std::string::npos) << r.output;
  EXPECT_EQ(readFile(dir.path("a.txt")), kOld);
  EXPECT_EQ(listFolder(dir.root()), std::vector<std::string>{"a.txt"});
}

// -------------------------------------------------------------------------
// A text that holds fewer bytes than its size says. Kernel attribute files
// say they hold 4096 bytes and hold a line; the case runs with the first
// that behaves so here.

std::string inputShorterThanItsSize() {
  const char* const candidates[] = {
      "/sys/kernel/mm/transparent_hugepage/enabled",
      "/sys/kernel/mm/transparent_hugepage/defrag",
      "/sys/devices/system/cpu/online",
      "/sys/devices/system/cpu/possible",
      "/sys/kernel/kexec_loaded",
  };
  for (const char* path : candidates) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) continue;
    const bool sized =
        ::fseeko(f, 0, SEEK_END) == 0 && ::ftello(f) > 0 && ::fseeko(f, 0, SEEK_SET) == 0;
    char b[8192];
    const std::size_t got = std::fread(b, 1, sizeof b, f);
    const bool shorter = sized && !std::ferror(f) && got > 0 && got < 4096;
    std::fclose(f);
    if (shorter) return path;
  }
  return {};
}

TEST(Faults, TextThatEndsBeforeItsSizeFails) {
  const std::string input = inputShorterThanItsSize();
  if (input.empty()) GTEST_SKIP() << "no file on this machine holds less than its size";
  TempDir dir;
  for (const std::vector<std::string>& switches :
       {std::vector<std::string>{}, {"-b"}, {"-n", "-b"}}) {
    writeFile(dir.path("a.pdb"), kOld);
    std::vector<std::string> args = switches;
    args.insert(args.end(), {input, "a.pdb", "Story"});
    RunResult r = runQuillon(args, dir.root());
    SCOPED_TRACE(args[0]);
    EXPECT_EQ(r.status, 4);
    EXPECT_NE(r.output.find("\n" + input + ": the text ended before its size was read ("),
              std::string::npos)
        << r.output;
    EXPECT_TRUE(endsWith(r.output, " of 4096 bytes)\n")) << r.output;
    EXPECT_EQ(readFile(dir.path("a.pdb")), kOld);
    EXPECT_EQ(listFolder(dir.root()), std::vector<std::string>{"a.pdb"});
  }
}

// A text cut short while a run on several threads reads it: the load that
// finds it short reports it while a store shows its progress on another
// thread. The run cannot get past a quarter of the text before the test
// reads the pipe (its progress lines would not fit there), so the text is
// cut while the run has most of it still to read. Under ThreadSanitizer
// two threads writing to the console unguarded end the run with its
// report and status 66.
TEST(Faults, TextCutShortDuringAThreadedRunFails) {
  QUILLON_POSIX_ONLY("a file open in another process cannot be cut short on Windows");
#ifndef _WIN32
  const Bytes text = sampleText(8192 * 4096, 21);
  for (const std::vector<std::string>& switches :
       {std::vector<std::string>{}, {"-n"}, {"-n", "-b"}}) {
    TempDir dir;
    writeFile(dir.path("big.txt"), text);
    writeFile(dir.path("out.pdb"), kOld);
    std::vector<std::string> args = switches;
    args.insert(args.end(), {"big.txt", "out.pdb", "Big"});
    SCOPED_TRACE(args[0]);
    Child child = startQuillon(args, dir.root());
    ASSERT_GT(child.pid, 0);
    // The first progress in the pipe: the text is sized and being read.
    int waiting = 0;
    for (int ms = 0; waiting == 0 && ms < 60000; ++ms) {
      ASSERT_EQ(::ioctl(child.output, FIONREAD, &waiting), 0);
      if (waiting == 0) ::usleep(1000);
    }
    EXPECT_GT(waiting, 0) << "no progress from the run";
    ASSERT_EQ(::truncate(dir.path("big.txt").c_str(), 0), 0);
    RunResult r = finish(child);
    EXPECT_EQ(r.status, 4);
    // A store under way when the load failed may still show its records.
    const std::string problem = "\nbig.txt: the text ended before its size was read (";
    const std::size_t at = r.output.find(problem);
    ASSERT_NE(at, std::string::npos) << r.output.substr(r.output.size() - 200);
    const std::size_t end = r.output.find('\n', at + 1);
    ASSERT_NE(end, std::string::npos);
    EXPECT_TRUE(endsWith(r.output.substr(0, end), " of 33554432 bytes)"))
        << r.output.substr(at, end - at);
    EXPECT_EQ(readFile(dir.path("out.pdb")), kOld);
    EXPECT_EQ(listFolder(dir.root()), (std::vector<std::string>{"big.txt", "out.pdb"}));
  }
#endif
}

// -------------------------------------------------------------------------
// A run killed half-way, even by SIGKILL, which no handler sees: the
// existing output keeps its old content, and nothing is left behind, not
// even a hidden file (the output is built in a file without a name).

TEST(Faults, KilledRunLeavesTheExistingOutputAsItWas) {
  // Eight thousand records: the run is still at its start when the first
  // block of progress lines comes through the pipe.
  const Bytes text = sampleText(8192 * 4096, 7);
  Bytes database;
  {
    TempDir setup;
    writeFile(setup.path("big.txt"), text);
    ASSERT_EQ(runQuillon({"-n", "-b", "big.txt", "big.pdb", "Big"}, setup.root()).status, 0);
    database = readFile(setup.path("big.pdb"));
  }
  const struct {
    const char* label;
    std::vector<std::string> args;
    const char* output;
    const char* progress;
  } cases[] = {
      {"encode", {"big.txt", "out.pdb", "Big"}, "out.pdb", "\rconverting record 2 of"},
      {"encode stored",
       {"-n", "-b", "big.txt", "out.pdb", "Big"},
       "out.pdb",
       "\rconverting record 2 of"},
      {"decode", {"-d", "big.pdb", "out.txt"}, "out.txt", "\rreconverting Big: record 2 of"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    writeFile(dir.path("big.txt"), text);
    writeFile(dir.path("big.pdb"), database);
    writeFile(dir.path(c.output), kOld);
    Child child = startQuillon(c.args, dir.root());
    ASSERT_GT(child.pid, 0);
    // Wait for a progress line past the first record, then kill.
    std::string seen;
    char chunk[4096];
    ssize_t got;
    while (seen.find(c.progress) == std::string::npos &&
           (got = ::read(child.output, chunk, sizeof chunk)) > 0) {
      seen.append(chunk, static_cast<std::size_t>(got));
    }
    killChild(child);
    RunResult r = finish(child);
    ASSERT_EQ(r.status, kKilledStatus) << "the run ended before it was killed";
    EXPECT_EQ(readFile(dir.path(c.output)), kOld);
#ifdef _WIN32
    // Every file has a name there: a killed run may leave its hidden one.
    EXPECT_EQ(visibleFiles(dir.root()), (std::vector<std::string>{"big.pdb", "big.txt", c.output}));
#else
    EXPECT_EQ(listFolder(dir.root()), (std::vector<std::string>{"big.pdb", "big.txt", c.output}));
#endif
    EXPECT_EQ(readFile(dir.path("big.txt")), text);
  }
}

// -------------------------------------------------------------------------
// Two runs writing different outputs in one folder at the same time.

TEST(Faults, RunsSideBySideDoNotDisturbEachOther) {
  TempDir dir;
  const Bytes textA = sampleText(3 << 20, 11);
  const Bytes textB = sampleText(3 << 20, 12);
  writeFile(dir.path("a.txt"), textA);
  writeFile(dir.path("b.txt"), textB);
  // Each run alone first, for the expected bytes.
  ASSERT_EQ(runQuillon({"a.txt", "a-alone.pdb", "A"}, dir.root()).status, 0);
  ASSERT_EQ(runQuillon({"b.txt", "b-alone.pdb", "B"}, dir.root()).status, 0);
  ASSERT_EQ(runQuillon({"-d", "a-alone.pdb", "a-alone.txt"}, dir.root()).status, 0);
  ASSERT_EQ(runQuillon({"-d", "b-alone.pdb", "b-alone.txt"}, dir.root()).status, 0);
  const struct {
    std::vector<std::string> first, second;
    const char* firstOut;
    const char* firstExpected;
    const char* secondOut;
    const char* secondExpected;
  } cases[] = {
      {{"a.txt", "a.pdb", "A"},
       {"b.txt", "b.pdb", "B"},
       "a.pdb",
       "a-alone.pdb",
       "b.pdb",
       "b-alone.pdb"},
      {{"-d", "a-alone.pdb", "a.out"},
       {"-d", "b-alone.pdb", "b.out"},
       "a.out",
       "a-alone.txt",
       "b.out",
       "b-alone.txt"},
      {{"a.txt", "c.pdb", "A"},
       {"-d", "b-alone.pdb", "c.out"},
       "c.pdb",
       "a-alone.pdb",
       "c.out",
       "b-alone.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.firstOut);
    // The outputs exist already, so both runs replace a file.
    writeFile(dir.path(c.firstOut), kOld);
    writeFile(dir.path(c.secondOut), kOld);
    Child one = startQuillon(c.first, dir.root());
    Child two = startQuillon(c.second, dir.root());
    RunResult r1 = finish(one);
    RunResult r2 = finish(two);
    EXPECT_EQ(r1.status, 0) << r1.output;
    EXPECT_EQ(r2.status, 0) << r2.output;
    EXPECT_EQ(readFile(dir.path(c.firstOut)), readFile(dir.path(c.firstExpected)));
    EXPECT_EQ(readFile(dir.path(c.secondOut)), readFile(dir.path(c.secondExpected)));
  }
  for (const auto& name : listFolder(dir.root()))
    EXPECT_NE(name[0], '.') << "left behind: " << name;
}

// -------------------------------------------------------------------------
// Paths that cannot be opened: status 2, the message of the direction, and
// nothing written.

TEST(Faults, PathsThatCannotBeOpenedGiveStatus2) {
  TempDir dir;
  Sample s = makeSample(dir, 5000, 3);
  writeFile(dir.path("a.txt"), s.text);
  writeFile(dir.path("a.pdb"), s.database);
  std::filesystem::create_directory(dir.path("folder"));
  const std::string encodeFailed = std::string(kBanner) + "problem opening files\n";
  const struct {
    const char* label;
    std::vector<std::string> args;
    std::string output;
  } cases[] = {
      {"text is a folder", {"folder", "new.pdb", "S"}, encodeFailed + "folder: Is a directory\n"},
      {"text in a missing folder",
       {"missing/a.txt", "new.pdb", "S"},
       encodeFailed + "missing/a.txt: No such file or directory\n"},
      {"missing text",
       {"missing.txt", "new.pdb", "S"},
       encodeFailed + "missing.txt: No such file or directory\n"},
      {"database is a folder", {"a.txt", "folder", "S"}, encodeFailed + "folder: Is a directory\n"},
      {"database in a missing folder",
       {"a.txt", "missing/new.pdb", "S"},
       encodeFailed + "missing/new.pdb: No such file or directory\n"},
      {"source is a folder",
       {"-d", "folder", "new.txt"},
       std::string(kBanner) + "problem opening source file folder\nfolder: Is a directory\n"},
      {"source in a missing folder",
       {"-d", "missing/a.pdb", "new.txt"},
       std::string(kBanner) +
           "problem opening source file missing/a.pdb\nmissing/a.pdb: No such file or directory\n"},
      {"output is a folder",
       {"-d", "a.pdb", "folder"},
       std::string(kBanner) + "problem openin output file folder\nfolder: Is a directory\n"},
      {"output in a missing folder",
       {"-d", "a.pdb", "missing/new.txt"},
       std::string(kBanner) + "problem openin output file missing/new.txt\nmissing/new.txt: No "
                              "such file or directory\n"},
  };
  for (const auto& c : cases) {
    RunResult r = runQuillon(c.args, dir.root());
    EXPECT_EQ(r.status, 2) << c.label;
    EXPECT_EQ(r.output, c.output) << c.label;
  }
  EXPECT_EQ(listFolder(dir.root()), (std::vector<std::string>{"a.pdb", "a.txt", "folder"}));
  EXPECT_TRUE(listFolder(dir.path("folder")).empty());
  EXPECT_EQ(readFile(dir.path("a.txt")), s.text);
  EXPECT_EQ(readFile(dir.path("a.pdb")), s.database);
}

TEST(Faults, UnreadableAndUnwritableFilesGiveStatus2) {
#ifdef _WIN32
  QUILLON_POSIX_ONLY(
      "permission bits and another user (Paths.ReadOnlyOutputIsLeftAlone has a read-only file)");
#else
  // Root reads and writes whatever the permission bits say; run as nobody
  // then, in a folder nobody may use.
  const bool asNobody = ::geteuid() == 0;
  TempDir dir;
  Sample s = makeSample(dir, 5000, 4);
  ASSERT_EQ(::chmod(dir.root().c_str(), 0777), 0);
  writeFile(dir.path("locked.txt"), s.text);
  writeFile(dir.path("locked.pdb"), s.database);
  writeFile(dir.path("a.txt"), s.text);
  writeFile(dir.path("a.pdb"), s.database);
  writeFile(dir.path("readonly.out"), kOld);
  ASSERT_EQ(::chmod(dir.path("locked.txt").c_str(), 0), 0);
  ASSERT_EQ(::chmod(dir.path("locked.pdb").c_str(), 0), 0);
  ASSERT_EQ(::chmod(dir.path("a.txt").c_str(), 0644), 0);
  ASSERT_EQ(::chmod(dir.path("a.pdb").c_str(), 0644), 0);
  ASSERT_EQ(::chmod(dir.path("readonly.out").c_str(), 0444), 0);
  const struct {
    const char* label;
    std::vector<std::string> args;
    std::string output;
  } cases[] = {
      {"unreadable text",
       {"locked.txt", "new.pdb", "S"},
       std::string(kBanner) + "problem opening files\nlocked.txt: Permission denied\n"},
      {"read-only database",
       {"a.txt", "readonly.out", "S"},
       std::string(kBanner) + "problem opening files\nreadonly.out: Permission denied\n"},
      {"unreadable source",
       {"-d", "locked.pdb", "new.txt"},
       std::string(kBanner) +
           "problem opening source file locked.pdb\nlocked.pdb: Permission denied\n"},
      {"read-only output",
       {"-d", "a.pdb", "readonly.out"},
       std::string(kBanner) +
           "problem openin output file readonly.out\nreadonly.out: Permission denied\n"},
  };
  for (const auto& c : cases) {
    Child child = startQuillon(c.args, dir.root(), asNobody);
    RunResult r = finish(child);
    EXPECT_EQ(r.status, 2) << c.label;
    EXPECT_EQ(r.output, c.output) << c.label;
  }
  EXPECT_EQ(listFolder(dir.root()), (std::vector<std::string>{"a.pdb", "a.txt", "locked.pdb",
                                                              "locked.txt", "readonly.out"}));
  EXPECT_EQ(readFile(dir.path("readonly.out")), kOld);
#endif
}

// -------------------------------------------------------------------------
// A shared file replaced by a member of its group, not its owner (a shared
// folder without the set-group-ID bit): the file keeps its group and mode,
// so the owner and the group keep their access; the owner becomes the
// user who replaced it, who may not give the file away.

TEST(Faults, GroupMemberReplacingASharedFileKeepsItsGroupAndMode) {
#ifdef _WIN32
  QUILLON_POSIX_ONLY("owners, groups and permission bits");
#else
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as two other users";
  constexpr unsigned kOwner = 65534;  // nobody
  constexpr unsigned kMember = 64001;
  constexpr unsigned kMemberGroup = 64001;
  constexpr unsigned kShared = 64002;
  TempDir dir;
  Sample s = makeSample(dir, 5000, 13);
  ASSERT_EQ(::chmod(dir.root().c_str(), 0777), 0);
  writeFile(dir.path("a.txt"), s.text);
  writeFile(dir.path("a.pdb"), s.database);
  ASSERT_EQ(::chmod(dir.path("a.txt").c_str(), 0644), 0);
  ASSERT_EQ(::chmod(dir.path("a.pdb").c_str(), 0644), 0);
  for (bool decode : {false, true}) {
    const std::string out = decode ? "shared.txt" : "shared.pdb";
    SCOPED_TRACE(out);
    writeFile(dir.path(out), kOld);
    ASSERT_EQ(::chown(dir.path(out).c_str(), kOwner, kShared), 0);
    ASSERT_EQ(::chmod(dir.path(out).c_str(), 0660), 0);
    const std::vector<std::string> args = decode ? std::vector<std::string>{"-d", "a.pdb", out}
                                                 : std::vector<std::string>{"a.txt", out, "Sample"};
    Child child = startQuillonAs(args, dir.root(), kMember, kMemberGroup, {kMemberGroup, kShared});
    RunResult r = finish(child);
    ASSERT_EQ(r.status, 0) << r.output;
    struct stat st;
    ASSERT_EQ(::stat(dir.path(out).c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, kShared);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_EQ(st.st_uid, kMember);
    EXPECT_NE(readFile(dir.path(out)), kOld);
  }
  for (const auto& name : listFolder(dir.root())) EXPECT_NE(name[0], '.') << name;
#endif
}

// -------------------------------------------------------------------------
// A file the user may write in a folder where the user may make no file:
// the output is made in full in the temporary folder, then written over
// the old file in place (the same file, its old tail cut off).

TEST(Faults, WritableFileInAReadOnlyFolderIsWrittenOverInPlace) {
#ifdef _WIN32
  QUILLON_POSIX_ONLY("permission bits and another user");
#else
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as nobody";
  TempDir dir;
  Sample s = makeSample(dir, 20000, 14);
  ASSERT_EQ(::chmod(dir.root().c_str(), 0755), 0);
  writeFile(dir.path("a.txt"), s.text);
  writeFile(dir.path("a.pdb"), s.database);
  ASSERT_EQ(runQuillon({"-d", "a.pdb", "a.back"}, dir.root()).status, 0);
  const Bytes decoded = readFile(dir.path("a.back"));
  ASSERT_EQ(::chmod(dir.path("a.txt").c_str(), 0644), 0);
  ASSERT_EQ(::chmod(dir.path("a.pdb").c_str(), 0644), 0);
  std::filesystem::create_directory(dir.path("locked"));
  const struct {
    std::vector<std::string> args;
    const char* out;
    std::size_t oldSize;  // larger and smaller than the new content
    const Bytes* expected;
  } cases[] = {
      {{"a.txt", "locked/book.pdb", "Sample"}, "locked/book.pdb", 100, &s.database},
      {{"a.txt", "locked/book.pdb", "Sample"}, "locked/book.pdb", 200000, &s.database},
      {{"-d", "a.pdb", "locked/book.txt"}, "locked/book.txt", 100, &decoded},
      {{"-d", "a.pdb", "locked/book.txt"}, "locked/book.txt", 200000, &decoded},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.out) + " over " + std::to_string(c.oldSize) + " bytes");
    ASSERT_EQ(::chmod(dir.path("locked").c_str(), 0755), 0);
    writeFile(dir.path(c.out), Bytes(c.oldSize, 'o'));
    ASSERT_EQ(::chown(dir.path(c.out).c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(dir.path(c.out).c_str(), 0640), 0);
    ASSERT_EQ(::chmod(dir.path("locked").c_str(), 0555), 0);
    struct stat before;
    ASSERT_EQ(::stat(dir.path(c.out).c_str(), &before), 0);
    Child child = startQuillon(c.args, dir.root(), true);
    RunResult r = finish(child);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(readFile(dir.path(c.out)) == *c.expected);
    struct stat after;
    ASSERT_EQ(::stat(dir.path(c.out).c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(listFolder(dir.path("locked")).size(), 1u);
    std::filesystem::remove(dir.path(c.out));
  }
#endif
}

// -------------------------------------------------------------------------
// Both paths naming one file, however spelled: refused, the file untouched.

TEST(Faults, SameFileTwiceIsRefused) {
  QUILLON_POSIX_ONLY(
      "symbolic links need a privilege on Windows (Paths.OneFileUnderTwoSpellingsIsRefused has "
      "others)");
  TempDir dir;
  Sample s = makeSample(dir, 5000, 5);
  std::filesystem::create_directory(dir.path("sub"));
  writeFile(dir.path("a.txt"), s.text);
  writeFile(dir.path("a.pdb"), s.database);
  std::filesystem::create_symlink("a.txt", dir.path("text-link"));
  std::filesystem::create_symlink("a.pdb", dir.path("db-link"));
  std::filesystem::create_hard_link(dir.path("a.txt"), dir.path("text-hard"));
  const struct {
    std::vector<std::string> args;
  } cases[] = {
      {{"a.txt", "a.txt", "S"}},
      {{"a.txt", "./a.txt", "S"}},
      {{"a.txt", "sub/../a.txt", "S"}},
      {{"a.txt", dir.path("a.txt"), "S"}},
      {{"a.txt", "text-link", "S"}},
      {{"text-link", "a.txt", "S"}},
      {{"a.txt", "text-hard", "S"}},
      {{"-d", "a.pdb", "a.pdb"}},
      {{"-d", "a.pdb", "./a.pdb"}},
      {{"-d", "a.pdb", "db-link"}},
      {{"-d", "db-link", dir.path("a.pdb")}},
  };
  for (const auto& c : cases) {
    RunResult r = runQuillon(c.args, dir.root());
    std::string label = c.args[0] + " " + c.args[1] + " " + c.args[2];
    EXPECT_EQ(r.status, 2) << label;
    EXPECT_NE(r.output.find("the same file"), std::string::npos) << label << ": " << r.output;
    EXPECT_TRUE(endsWith(r.output, "\n")) << label;
  }
  EXPECT_EQ(readFile(dir.path("a.txt")), s.text);
  EXPECT_EQ(readFile(dir.path("a.pdb")), s.database);
  EXPECT_EQ(listFolder(dir.root()), (std::vector<std::string>{"a.pdb", "a.txt", "db-link", "sub",
                                                              "text-hard", "text-link"}));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path("text-link")));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path("db-link")));
}

// -------------------------------------------------------------------------
// An output path that is a symbolic link stays one; the file it names is
// replaced, also when it does not exist yet.

TEST(Faults, OutputLinkStaysALinkAndItsTargetIsReplaced) {
  QUILLON_POSIX_ONLY("symbolic links need a privilege on Windows");
  TempDir dir;
  Sample s = makeSample(dir, 9000, 6);
  writeFile(dir.path("a.txt"), s.text);
  writeFile(dir.path("a.pdb"), s.database);
  ASSERT_EQ(runQuillon({"-d", "a.pdb", "a.back"}, dir.root()).status, 0);
  const Bytes decoded = readFile(dir.path("a.back"));
  std::filesystem::create_directory(dir.path("real"));
  const struct {
    const char* label;
    std::vector<std::string> args;
    const char* link;
    std::string linkTarget;  // as written in the link
    const char* target;      // the file it names, from the folder
    bool targetExists;
    const Bytes* expected;
  } cases[] = {
      {"relative link",
       {"a.txt", "out.pdb", "Sample"},
       "out.pdb",
       "real/one.pdb",
       "real/one.pdb",
       true,
       &s.database},
      {"absolute link",
       {"a.txt", "abs.pdb", "Sample"},
       "abs.pdb",
       dir.path("real/two.pdb"),
       "real/two.pdb",
       true,
       &s.database},
      {"dangling link",
       {"a.txt", "new.pdb", "Sample"},
       "new.pdb",
       "real/three.pdb",
       "real/three.pdb",
       false,
       &s.database},
      {"link to a link",
       {"-d", "a.pdb", "chain.txt"},
       "chain.txt",
       "out.pdb.txt",
       "real/four.txt",
       true,
       &decoded},
      {"decode through a link",
       {"-d", "a.pdb", "out.txt"},
       "out.txt",
       "real/five.txt",
       "real/five.txt",
       true,
       &decoded},
  };
  // The second hop of the chain.
  std::filesystem::create_symlink("real/four.txt", dir.path("out.pdb.txt"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.targetExists) writeFile(dir.path(c.target), kOld);
    std::filesystem::create_symlink(c.linkTarget, dir.path(c.link));
    RunResult r = runQuillon(c.args, dir.root());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path(c.link)));
    EXPECT_EQ(std::filesystem::read_symlink(dir.path(c.link)).string(), c.linkTarget);
    EXPECT_FALSE(std::filesystem::is_symlink(dir.path(c.target)));
    EXPECT_EQ(readFile(dir.path(c.target)), *c.expected);
  }
  for (const auto& name : listFolder(dir.path("real"))) EXPECT_NE(name[0], '.') << name;
  for (const auto& name : listFolder(dir.root())) EXPECT_NE(name[0], '.') << name;
}

// A link that names itself cannot be followed to a file: a plain create
// fails on it, and the run must leave the link as it is rather than put a
// file in its place.
TEST(Faults, OutputLinkThatLoopsIsLeftAlone) {
  QUILLON_POSIX_ONLY("symbolic links need a privilege on Windows");
  TempDir dir;
  Sample s = makeSample(dir, 5000, 9);
  writeFile(dir.path("a.txt"), s.text);
  writeFile(dir.path("a.pdb"), s.database);
  std::filesystem::create_symlink("self.out", dir.path("self.out"));
  std::filesystem::create_symlink("pong.out", dir.path("ping.out"));
  std::filesystem::create_symlink("ping.out", dir.path("pong.out"));
  const struct {
    std::vector<std::string> args;
    const char* link;
    std::string output;
  } cases[] = {
      {{"a.txt", "self.out", "S"},
       "self.out",
       "problem opening files\nself.out: Too many levels of symbolic links\n"},
      {{"a.txt", "ping.out", "S"},
       "ping.out",
       "problem opening files\nping.out: Too many levels of symbolic links\n"},
      {{"-d", "a.pdb", "self.out"},
       "self.out",
       "problem openin output file self.out\nself.out: Too many levels of symbolic links\n"},
      {{"-d", "a.pdb", "pong.out"},
       "pong.out",
       "problem openin output file pong.out\npong.out: Too many levels of symbolic links\n"},
  };
  for (const auto& c : cases) {
    RunResult r = runQuillon(c.args, dir.root());
    EXPECT_EQ(r.status, 2) << c.link;
    EXPECT_EQ(r.output, kBanner + c.output) << c.link;
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path(c.link))) << c.link << " is no longer a link";
  }
}

// -------------------------------------------------------------------------
// A new output gets the permissions a plain create gives; an existing one
// keeps its own.

TEST(Faults, OutputPermissions) {
  QUILLON_POSIX_ONLY("Windows has no permission bits or umask");
  TempDir dir;
  Sample s = makeSample(dir, 5000, 8);
  writeFile(dir.path("a.txt"), s.text);
  writeFile(dir.path("a.pdb"), s.database);
  const struct {
    mode_t umask;
    int existingMode;  // -1: the output is new
    mode_t expected;
  } cases[] = {
      {022, -1, 0644},   {077, -1, 0600},   {0, -1, 0666},     {027, -1, 0640},
      {022, 0600, 0600}, {077, 0664, 0664}, {022, 0604, 0604}, {0, 0640, 0640},
  };
  for (const auto& c : cases) {
    for (bool decode : {false, true}) {
      const std::string out = decode ? "out.txt" : "out.pdb";
      std::filesystem::remove(dir.path(out));
      if (c.existingMode >= 0) {
        writeFile(dir.path(out), kOld);
        ASSERT_EQ(::chmod(dir.path(out).c_str(), static_cast<mode_t>(c.existingMode)), 0);
      }
      const mode_t previous = ::umask(c.umask);
      RunResult r = decode ? runQuillon({"-d", "a.pdb", out}, dir.root())
                           : runQuillon({"a.txt", out, "Sample"}, dir.root());
      ::umask(previous);
      char label[64];
      std::snprintf(label, sizeof label, "%s umask %03o existing %o", out.c_str(), c.umask,
                    c.existingMode);
      EXPECT_EQ(r.status, 0) << label;
      EXPECT_EQ(modeOf(dir.path(out)), c.expected) << label;
    }
  }
}

}  // namespace
}  // namespace quillon::test

namespace quillon::test {
namespace {

// A database of 200 MB whose 20 records each decode to 50 MB: the run
// writes the whole gigabyte of text while its memory stays far below the
// records' size.
TEST(Faults, HugeRecordsDecodeWholeInBoundedMemory) {
  QUILLON_POSIX_ONLY("the child's peak memory is read with wait4");
  if (underSanitizer()) GTEST_SKIP() << "a sanitizer's own memory is not the program's";
  TempDir dir;
  // Each record: ten plain bytes, then references of length 10 at
  // distance 10, each repeating them.
  constexpr std::size_t kRecords = 20;
  constexpr std::size_t kReferences = 4999995;
  Bytes record = bytesOf("abcdefghij");
  for (std::size_t i = 0; i < kReferences; ++i) {
    record.push_back(0x80);  // distance 10, length 10
    record.push_back(0x57);
  }
  const std::size_t decoded = 10 + 10 * kReferences;
  DatabasePlan plan;
  plan.records.assign(kRecords, Bytes{});
  std::uint32_t at = kHeaderSize + kEntrySize * (kRecords + 1) + kGapSize;
  plan.offsetOverride.push_back(at);
  at += kTextInfoSize;
  for (std::size_t k = 0; k < kRecords; ++k) {
    plan.offsetOverride.push_back(at);
    at += static_cast<std::uint32_t>(record.size());
  }
  {
    std::ofstream f(dir.path("huge.pdb"), std::ios::binary);
    const Bytes head = buildDatabase(plan);
    f.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
    for (std::size_t k = 0; k < kRecords; ++k) {
      f.write(reinterpret_cast<const char*>(record.data()),
              static_cast<std::streamsize>(record.size()));
    }
  }
  record = Bytes();
#ifndef _WIN32
  Child c = startQuillon({"-d", "huge.pdb", "-"}, dir.root());
  ASSERT_GE(c.pid, 0);
  std::vector<char> chunk(1 << 20);
  std::size_t total = 0;
  std::size_t wrong = 0;
  ssize_t got;
  while ((got = ::read(c.output, chunk.data(), chunk.size())) > 0) {
    for (ssize_t i = 0; i < got; ++i) {
      wrong += chunk[static_cast<std::size_t>(i)] != "abcdefghij"[(total + i) % 10];
    }
    total += static_cast<std::size_t>(got);
  }
  ::close(c.output);
  int status = 0;
  struct rusage usage {};
  ASSERT_EQ(::wait4(c.pid, &status, 0, &usage), c.pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(total, kRecords * decoded);
  EXPECT_EQ(wrong, 0u);
  EXPECT_LT(usage.ru_maxrss, 256 * 1024) << "KB at the peak";

  // Piped, the database waits in an unnamed temporary file, not in memory:
  // the peak of the pipeline's processes, read in a child that runs it.
  const pid_t pid = ::fork();
  if (pid == 0) {
    const std::string command = "cd '" + dir.root() + "' && cat huge.pdb | '" + quillonBinary() +
                                "' -d - huge.txt >/dev/null";
    const int raw = std::system(command.c_str());
    struct rusage children {};
    ::getrusage(RUSAGE_CHILDREN, &children);
    const std::string figures = std::to_string(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1) + " " +
                                std::to_string(children.ru_maxrss);
    writeFile(dir.path("peak"), bytesOf(figures));
    ::_exit(0);
  }
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
  int pipedStatus = -1;
  long pipedKb = -1;
  const Bytes figures = readFile(dir.path("peak"));
  std::sscanf(std::string(figures.begin(), figures.end()).c_str(), "%d %ld", &pipedStatus,
              &pipedKb);
  EXPECT_EQ(pipedStatus, 0);
  EXPECT_GT(pipedKb, 0);
  EXPECT_LT(pipedKb, 256 * 1024) << "KB at the peak, piped";
  std::ifstream text(dir.path("huge.txt"), std::ios::binary);
  total = 0;
  wrong = 0;
  while (text.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || text.gcount() > 0) {
    const std::size_t n = static_cast<std::size_t>(text.gcount());
    for (std::size_t i = 0; i < n; ++i) wrong += chunk[i] != "abcdefghij"[(total + i) % 10];
    total += n;
  }
  EXPECT_EQ(total, kRecords * decoded);
  EXPECT_EQ(wrong, 0u);
#endif
}

}  // namespace
}  // namespace quillon::test

namespace quillon::test {
namespace {

// --info on a hostile database: a record of 100 MB that decodes to 500 MB,
// then one with a reference to nothing half-way, past the first piece a
// record is read in. The figures are those of decoding each record whole,
// the peak far below the records' size.
TEST(Faults, InfoReadsHugeRecordsInBoundedMemory) {
  QUILLON_POSIX_ONLY("the child's peak memory is read with wait4");
  if (underSanitizer()) GTEST_SKIP() << "a sanitizer's own memory is not the program's";
  TempDir dir;
  // Ten plain bytes, then references of length 10 at distance 10.
  const auto repeats = [](std::size_t references) {
    Bytes record = bytesOf("abcdefghij");
    for (std::size_t i = 0; i < references; ++i) {
      record.push_back(0x80);
      record.push_back(0x57);
    }
    return record;
  };
  {
    const Bytes huge = repeats(49999995);
    Bytes damaged = repeats(300000);
    const Bytes rest = repeats(200000);
    damaged.push_back(0x80);  // distance 0
    damaged.push_back(0x00);
    damaged.insert(damaged.end(), rest.begin(), rest.end());
    DatabasePlan plan;
    plan.records.assign(2, Bytes{});
    const std::size_t at = kHeaderSize + kEntrySize * 3 + kGapSize;
    for (std::size_t offset : {at, at + kTextInfoSize, at + kTextInfoSize + huge.size()}) {
      plan.offsetOverride.push_back(static_cast<std::uint32_t>(offset));
    }
    const Bytes head = buildDatabase(plan);
    std::ofstream f(dir.path("huge.pdb"), std::ios::binary);
    for (const Bytes* part : {&head, &huge, static_cast<const Bytes*>(&damaged)}) {
      f.write(reinterpret_cast<const char*>(part->data()),
              static_cast<std::streamsize>(part->size()));
    }
  }
  // The records are gone from the test's memory before the child is
  // started: its peak counts what it shares with the test until exec.
#ifndef _WIN32
  Child c = startQuillon({"--info", "huge.pdb"}, dir.root());
  ASSERT_GE(c.pid, 0);
  std::string output;
  char chunk[4096];
  ssize_t got;
  while ((got = ::read(c.output, chunk, sizeof chunk)) > 0) {
    output.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(c.output);
  int status = 0;
  struct rusage usage {};
  ASSERT_EQ(::wait4(c.pid, &status, 0, &usage), c.pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3) << output;
  // 499,999,960 bytes and 3,000,010 bytes, the second up to its damage.
  EXPECT_NE(output.find("  text length     502,999,970 bytes in the records"), std::string::npos)
      << output;
  EXPECT_NE(output.find("  damaged         1 record (database record 2)\n"), std::string::npos)
      << output;
  EXPECT_LT(usage.ru_maxrss, 64 * 1024) << "KB at the peak";
#endif
}

// With too little address space for the helper threads' stacks, the run
// does their work on the calling thread: same bytes, status 0, no
// temporary file left.
TEST(Faults, HelpersThatCannotStartLeaveTheWorkToTheRun) {
  QUILLON_POSIX_ONLY("the address space is limited with the shell's ulimit");
  if (underSanitizer()) GTEST_SKIP() << "a sanitizer needs more address space than the limit";
  TempDir dir;
  Sample expected = makeSample(dir, 100000, 9);
  writeFile(dir.path("book.txt"), expected.text);
  for (int limitKb : {20000, 40000}) {
    std::string command = "cd '" + dir.root() + "' && ulimit -v " + std::to_string(limitKb) +
                          " && '" + quillonBinary() + "' book.txt book.pdb Sample > run.out";
#ifndef _WIN32
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << limitKb;
    EXPECT_EQ(WEXITSTATUS(status), 0) << limitKb;
#endif
    EXPECT_EQ(readFile(dir.path("book.pdb")), expected.database) << limitKb;
    EXPECT_EQ(listFolder(dir.root()), (std::vector<std::string>{"book.pdb", "book.txt", "run.out"}))
        << limitKb;
  }
}

// Each allocation of a run made to fail in turn, as memory running out
// would: the run makes up for it (a helper thread fewer, a stream without
// its buffer) and writes the same bytes, or ends with status 4 and "out of
// memory", the old output kept and nothing left behind. Runs on several
// threads, where stages on helpers allocate too, and on one; a re-flowed
// text is read through a transform whose buffers grow in the load stage.
TEST(Faults, EveryAllocationThatFailsEndsInOutOfMemoryOrIsMadeUpFor) {
  QUILLON_POSIX_ONLY("allocations are made to fail through glibc's allocator");
  if (underSanitizer()) GTEST_SKIP() << "a sanitizer has an allocator of its own";
#ifdef QUILLON_FAILING_MALLOC
  TempDir dir;
  writeFile(dir.path("big.txt"), sampleText(1000000, 31));
  writeFile(dir.path("small.txt"), sampleText(60000, 32));
  ASSERT_EQ(runQuillon({"big.txt", "big.pdb", "Big"}, dir.root()).status, 0);
  const struct {
    const char* label;
    std::vector<std::string> args;
    const char* output;
  } cases[] = {
      {"threaded encode", {"--unwrap", "big.txt", "out.pdb", "Big"}, "out.pdb"},
      {"encode alone", {"--unwrap=0", "small.txt", "out.pdb", "Small"}, "out.pdb"},
      {"threaded decode", {"-d", "--utf8", "big.pdb", "out.txt"}, "out.txt"},
  };
  const std::string tally = dir.path("tally");
  const auto run = [&](const std::vector<std::string>& args, long failing) {
    ::setenv("LD_PRELOAD", QUILLON_FAILING_MALLOC, 1);
    ::setenv("QUILLON_FAILING_MALLOC", std::to_string(failing).c_str(), 1);
    ::setenv("QUILLON_MALLOC_TALLY", tally.c_str(), 1);
    RunResult r = runQuillon(args, dir.root());
    ::unsetenv("LD_PRELOAD");
    ::unsetenv("QUILLON_FAILING_MALLOC");
    ::unsetenv("QUILLON_MALLOC_TALLY");
    return r;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove(tally);
    ASSERT_EQ(run(c.args, 0).status, 0);
    const Bytes expected = readFile(dir.path(c.output));
    const Bytes counted = readFile(tally);
    const long calls = std::atol(std::string(counted.begin(), counted.end()).c_str());
    ASSERT_GT(calls, 0);
    const std::vector<std::string> files = listFolder(dir.root());
    int outOfMemory = 0;
    // Threads make a few more allocations or fewer from run to run.
    for (long k = 1; k <= calls + 10; ++k) {
      writeFile(dir.path(c.output), kOld);
      RunResult r = run(c.args, k);
      SCOPED_TRACE("allocation " + std::to_string(k) + " failed");
      if (r.status == 0) {
        EXPECT_EQ(readFile(dir.path(c.output)), expected);
      } else {
        ++outOfMemory;
        EXPECT_EQ(r.status, 4) << r.output;
        EXPECT_TRUE(endsWith(r.output, "out of memory\n")) << r.output;
        EXPECT_EQ(readFile(dir.path(c.output)), kOld);
      }
      EXPECT_EQ(listFolder(dir.root()), files);
    }
    EXPECT_GT(outOfMemory, 0);
  }
#endif
}

// The new file reaches the disk before its name replaces the old one, and
// the folder after: a power cut leaves the old file or the new one.
TEST(Faults, ReplacedFileIsSyncedBeforeTheRename) {
  QUILLON_POSIX_ONLY("strace");
  if (std::system("command -v strace >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace missing";
  if (underSanitizer()) GTEST_SKIP() << "the leak checker cannot run under strace";
  TempDir dir;
  writeFile(dir.path("book.txt"), sampleText(10000, 4));
  writeFile(dir.path("book.pdb"), kOld);
  std::string command = "cd '" + dir.root() +
                        "' && strace -o trace.txt -e trace=fsync,fdatasync,rename,renameat,"
                        "renameat2 '" +
                        quillonBinary() + "' book.txt book.pdb Sample > run.out";
  ASSERT_EQ(std::system(command.c_str()), 0);
  Bytes trace = readFile(dir.path("trace.txt"));
  std::string calls(trace.begin(), trace.end());
  std::size_t sync = calls.find("fdatasync(");
  std::size_t rename = calls.find("rename");
  std::size_t folderSync = calls.find("fsync(", rename == std::string::npos ? 0 : rename);
  ASSERT_NE(sync, std::string::npos) << calls;
  ASSERT_NE(rename, std::string::npos) << calls;
  EXPECT_LT(sync, rename) << calls;
  EXPECT_NE(folderSync, std::string::npos) << calls;
}

}  // namespace
}  // namespace quillon::test
