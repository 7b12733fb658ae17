// Paths as people type them, through the built program: names in any
// script, an output that exists already, one file under two spellings, a
// text too large for a database; on Windows also backslashes, drive
// letters and names that differ only in case.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace quillon::test {
namespace {

// The database and the text that come back from a plain run over names of
// plain letters, in a folder of their own: what every spelling must give.
struct Expected {
  Bytes text;
  Bytes database;
  Bytes decoded;
};

Expected expectedFor(const Bytes& text) {
  TempDir dir;
  writeFile(dir.path("a.txt"), text);
  Expected e;
  e.text = text;
  EXPECT_EQ(runQuillon({"a.txt", "a.pdb", "Story"}, dir.root()).status, 0);
  EXPECT_EQ(runQuillon({"-d", "a.pdb", "a.out"}, dir.root()).status, 0);
  e.database = readFile(dir.path("a.pdb"));
  e.decoded = readFile(dir.path("a.out"));
  return e;
}

// Names hidden by the program's temporary files start with '.'.
void expectNoTemporaryFile(const std::string& folder) {
  for (const auto& name : listFolder(folder)) EXPECT_NE(name[0], '.') << "left behind: " << name;
}

TEST(Paths, NamesInAnyScriptOpenAsNamed) {
  const Expected e = expectedFor(sampleText(9000, 21));
  TempDir dir;
  writeFile(dir.path("Łódź.txt"), e.text);
  // What a lossy conversion to a Western code page would make of the name:
  // it must not be the file opened.
  writeFile(dir.path("Lodz.txt"), bytesOf("the wrong file"));
  writeFile(dir.path("Lódz.txt"), bytesOf("the wrong file"));
  RunResult r = runQuillon({"Łódź.txt", "日本.pdb", "Story"}, dir.root());
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("saving to 日本.pdb as <Story>"), std::string::npos) << r.output;
  EXPECT_EQ(readFile(dir.path("日本.pdb")), e.database);
  r = runQuillon({"-d", "日本.pdb", "Ελληνικά.txt"}, dir.root());
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(readFile(dir.path("Ελληνικά.txt")), e.decoded);
  // The story name is stored as the bytes given.
  r = runQuillon({"Łódź.txt", "name.pdb", "Łódź"}, dir.root());
  EXPECT_EQ(r.status, 0) << r.output;
  Bytes db = readFile(dir.path("name.pdb"));
  ASSERT_GE(db.size(), 8u);
  EXPECT_EQ(std::string(db.begin(), db.begin() + 8), "Łódź" + std::string(1, '\0'));
  // A long name of characters of three bytes each, new and replaced: the
  // temporary name beside it is a cut of it, on a character boundary.
  std::string longName;
  for (int i = 0; i < 70; ++i) longName += "日";
  longName += ".pdb";
  for (int pass = 0; pass < 2; ++pass) {
    r = runQuillon({"Łódź.txt", longName, "Story"}, dir.root());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(readFile(dir.path(longName)), e.database);
  }
  std::filesystem::remove(fsPath(dir.path(longName)));
  // A missing file with such a name is named in the message as typed.
  r = runQuillon({"Kraków.txt", "x.pdb", "Story"}, dir.root());
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.output.find("Kraków.txt: No such file or directory"), std::string::npos) << r.output;
  EXPECT_EQ(listFolder(dir.root()),
            (std::vector<std::string>{"Lodz.txt", "Lódz.txt", "name.pdb", "Łódź.txt",
                                      "Ελληνικά.txt", "日本.pdb"}));
}

// An existing output is replaced by exactly what a new one would hold,
// in both directions, with nothing left beside it.
TEST(Paths, ExistingOutputIsReplaced) {
  const Expected e = expectedFor(sampleText(20000, 22));
  TempDir dir;
  writeFile(dir.path("a.txt"), e.text);
  const Bytes old = bytesOf("an older and longer file, to be replaced by the run whole");
  for (bool decode : {false, true}) {
    const std::string out = decode ? "old.txt" : "old.pdb";
    writeFile(dir.path(out), old);
    writeFile(dir.path("a.pdb"), e.database);
    RunResult r = decode ? runQuillon({"-d", "a.pdb", out}, dir.root())
                         : runQuillon({"a.txt", out, "Story"}, dir.root());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(readFile(dir.path(out)), decode ? e.decoded : e.database) << out;
    // Twice: the second run replaces what the first wrote.
    r = decode ? runQuillon({"-d", "a.pdb", out}, dir.root())
               : runQuillon({"a.txt", out, "Story"}, dir.root());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(readFile(dir.path(out)), decode ? e.decoded : e.database) << out;
  }
  expectNoTemporaryFile(dir.root());
}

// A text of 4 GiB and 5000 bytes (a sparse file): its size must not wrap
// to 5000 bytes, whatever the width of the system's file offsets.
TEST(Paths, TextPast4GiBIsRefused) {
  TempDir dir;
  const Bytes old = bytesOf("old database");
  writeFile(dir.path("old.pdb"), old);
  writeFile(dir.path("huge.txt"), {});
  std::filesystem::resize_file(fsPath(dir.path("huge.txt")), (1ull << 32) + 5000);
  RunResult r = runQuillon({"huge.txt", "old.pdb", "S"}, dir.root());
  EXPECT_EQ(r.status, 4);
  EXPECT_NE(r.output.find("huge.txt: text too large (4294972296 bytes;"), std::string::npos)
      << r.output;
  EXPECT_EQ(readFile(dir.path("old.pdb")), old);
  expectNoTemporaryFile(dir.root());
}

// One file under two spellings is refused with status 2 and left alone.
TEST(Paths, OneFileUnderTwoSpellingsIsRefused) {
  TempDir dir;
  const Expected e = expectedFor(sampleText(5000, 23));
  std::filesystem::create_directory(fsPath(dir.path("sub")));
  writeFile(dir.path("a.txt"), e.text);
  writeFile(dir.path("a.pdb"), e.database);
  std::vector<std::vector<std::string>> cases = {
      {"a.txt", "./a.txt", "S"},
      {"a.txt", "sub/../a.txt", "S"},
      {"a.txt", dir.path("a.txt"), "S"},
      {"-d", "a.pdb", dir.path("sub/../a.pdb")},
  };
#ifdef _WIN32
  // Backslashes, the drive's own spelling of the folder, and case: the
  // file system takes A.TXT for a.txt.
  const std::string& root = dir.root();
  cases.push_back({"a.txt", ".\\a.txt", "S"});
  cases.push_back({"a.txt", "sub\\..\\a.txt", "S"});
  cases.push_back({"a.txt", root + "\\a.txt", "S"});
  cases.push_back({"a.txt", root.substr(0, 2) + "a.txt", "S"});
  cases.push_back({"a.txt", "A.TXT", "S"});
  cases.push_back({"-d", "a.pdb", "A.Pdb"});
#endif
  for (const auto& c : cases) {
    RunResult r = runQuillon(c, dir.root());
    const std::string label = c[0] + " " + c[1] + " " + c[2];
    EXPECT_EQ(r.status, 2) << label;
    EXPECT_NE(r.output.find("the same file"), std::string::npos) << label << ": " << r.output;
  }
  EXPECT_EQ(readFile(dir.path("a.txt")), e.text);
  EXPECT_EQ(readFile(dir.path("a.pdb")), e.database);
  EXPECT_EQ(listFolder(dir.root()), (std::vector<std::string>{"a.pdb", "a.txt", "sub"}));
}

// Windows separates folders with '\' as well as '/', and a path may start
// with a drive letter ("C:\books\a.pdb", or "C:a.pdb" in the drive's
// current folder); the temporary file goes beside the target all the same.
// '-' for a standard input the program was started without is a file that
// cannot be opened, on every system; nothing is written.
TEST(Paths, MissingStandardInputCannotBeOpened) {
  TempDir dir;
  const struct {
    std::vector<std::string> args;
    std::string output;
  } cases[] = {
      {{"-", "new.pdb", "Story"}, "Quillon ver 2\nproblem opening files\n-: Bad file descriptor\n"},
      {{"-d", "-", "new.txt"},
       "Quillon ver 2\nproblem opening source file -\n-: Bad file descriptor\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    RunResult r = runQuillonWithoutInput(c.args, dir.root());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.output, c.output);
    EXPECT_TRUE(listFolder(dir.root()).empty());
  }
}

TEST(Paths, BackslashesAndDriveLetters) {
#ifndef _WIN32
  GTEST_SKIP() << "Windows only: '\\' is a character of a name on POSIX systems";
#else
  const Expected e = expectedFor(sampleText(12000, 24));
  TempDir dir;
  std::filesystem::create_directories(fsPath(dir.path("sub/deeper")));
  writeFile(dir.path("sub/a.txt"), e.text);
  const std::string& root = dir.root();  // C:\...\quillon-test-N
  ASSERT_EQ(root[1], ':') << root;
  const struct {
    std::vector<std::string> args;
    const char* written;  // from the folder
    const Bytes* expected;
  } cases[] = {
      {{"sub\\a.txt", "sub\\deeper\\b.pdb", "Story"}, "sub/deeper/b.pdb", &e.database},
      {{"-d", "sub\\deeper\\b.pdb", "sub\\b.txt"}, "sub/b.txt", &e.decoded},
      {{root + "\\sub\\a.txt", root + "\\c.pdb", "Story"}, "c.pdb", &e.database},
      {{"-d", root + "/c.pdb", root + "\\sub/c.txt"}, "sub/c.txt", &e.decoded},
      {{"sub/a.txt", root.substr(0, 2) + "d.pdb", "Story"}, "d.pdb", &e.database},
      {{"-d", root.substr(0, 2) + "d.pdb", root.substr(0, 2) + "sub\\d.txt"},
       "sub/d.txt",
       &e.decoded},
  };
  for (const auto& c : cases) {
    RunResult r = runQuillon(c.args, dir.root());
    EXPECT_EQ(r.status, 0) << c.written << ": " << r.output;
    EXPECT_EQ(readFile(dir.path(c.written)), *c.expected) << c.written;
    // Replacing what is there now goes through a temporary file as well.
    r = runQuillon(c.args, dir.root());
    EXPECT_EQ(r.status, 0) << c.written << ": " << r.output;
    EXPECT_EQ(readFile(dir.path(c.written)), *c.expected) << c.written;
  }
  expectNoTemporaryFile(dir.root());
  expectNoTemporaryFile(dir.path("sub"));
  expectNoTemporaryFile(dir.path("sub/deeper"));
#endif
}

// A read-only file (the Windows attribute, or no write bit) is not
// replaced: status 2, the file as it was.
TEST(Paths, ReadOnlyOutputIsLeftAlone) {
  TempDir dir;
  const Expected e = expectedFor(sampleText(3000, 25));
  writeFile(dir.path("a.txt"), e.text);
  writeFile(dir.path("a.pdb"), e.database);
  const Bytes old = bytesOf("kept");
  writeFile(dir.path("ro.out"), old);
  std::filesystem::permissions(fsPath(dir.path("ro.out")), std::filesystem::perms::owner_read |
                                                               std::filesystem::perms::group_read |
                                                               std::filesystem::perms::others_read);
  // Root writes whatever the bits say: the run is then made as nobody, in
  // a folder nobody may read but not write.
#ifdef _WIN32
  const bool asNobody = false;
#else
  const bool asNobody = ::geteuid() == 0;
  std::filesystem::permissions(fsPath(dir.root()), std::filesystem::perms::owner_all |
                                                       std::filesystem::perms::group_read |
                                                       std::filesystem::perms::group_exec |
                                                       std::filesystem::perms::others_read |
                                                       std::filesystem::perms::others_exec);
#endif
  for (bool decode : {false, true}) {
    Child child = decode ? startQuillon({"-d", "a.pdb", "ro.out"}, dir.root(), asNobody)
                         : startQuillon({"a.txt", "ro.out", "Story"}, dir.root(), asNobody);
    RunResult r = finish(child);
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("ro.out: Permission denied"), std::string::npos) << r.output;
    EXPECT_EQ(readFile(dir.path("ro.out")), old);
  }
  std::filesystem::permissions(fsPath(dir.path("ro.out")), std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
  expectNoTemporaryFile(dir.root());
}

}  // namespace
}  // namespace quillon::test
