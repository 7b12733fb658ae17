// The program on pipes, FIFOs and its standard streams, as a shell runs it:
// '-' and /dev/stdout as the data, messages on standard error, --quiet,
// databases read from a pipe, the size limit on a pipe.
#include <gtest/gtest.h>
#ifdef _WIN32
// Every case runs the program through bash's pipes, FIFOs and redirections;
// tests/compare_builds.sh runs the Windows build on pipes and redirections
// against the Linux one.
TEST(Streams, AsAPosixShellRunsTheProgram) {
  GTEST_SKIP() << "POSIX only: the cases run the program through bash";
}
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/usage.h"
#include "format/byte_order.h"
#include "format/layout.h"
#include "support/test_support.h"

namespace quillon::test {
namespace {

const std::string kBanner = "Quillon ver 2\n";

struct ShellResult {
  int status = -1;
  std::string out;  // standard output, where the command does not redirect it
  std::string err;  // standard error, likewise
};

// Runs command with bash in the folder, "$Q" naming the program. pipefail:
// a pipeline's status is that of the program, not of the reader after it.
// The script and what it captures have names beginning with '.'.
ShellResult shell(const TempDir& dir, const std::string& command) {
  const std::string script = "set -o pipefail\nQ='" + std::string(quillonBinary()) + "'\ncd '" +
                             dir.root() + "' || exit 126\n{\n" + command + "\n} > .out 2> .err\n";
  writeFile(dir.path(".run.sh"), bytesOf(script));
  const int raw = std::system(("bash '" + dir.path(".run.sh") + "'").c_str());
  ShellResult r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  const Bytes out = readFile(dir.path(".out"));
  const Bytes err = readFile(dir.path(".err"));
  r.out.assign(out.begin(), out.end());
  r.err.assign(err.begin(), err.end());
  return r;
}

// Names in the folder that do not start with '.'.
std::vector<std::string> visibleFiles(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& name : listFolder(folder)) {
    if (name[0] != '.') names.push_back(name);
  }
  return names;
}

std::size_t recordsOf(const Bytes& text) { return (text.size() + 4095) / 4096; }

// What a default run writes for the text.
Bytes expectedDatabase(const Bytes& text, const std::string& name, bool binary = false,
                       bool compress = true) {
  DatabasePlan plan;
  plan.name = name;
  plan.version = compress ? 2 : 1;
  plan.date = 0x06D144AE;
  for (const Bytes& record : testkit::textRecords(text, binary)) {
    plan.textLength += static_cast<std::uint32_t>(record.size());
    plan.records.push_back(compress ? compressedReference(record) : record);
  }
  return buildDatabase(plan);
}

// The messages of a default run writing the database db.
std::string savingMessages(const std::string& db, const std::string& name, std::size_t records) {
  std::string s = kBanner + "saving to " + db + " as <" + name + ">, compressed\n";
  for (std::size_t i = 1; i <= records; ++i) {
    s += "\rconverting record " + std::to_string(i) + " of " + std::to_string(records);
  }
  return s;
}

// The messages of a -d run over a database of that many records.
std::string readingMessages(const std::string& name, std::size_t records, std::size_t shown) {
  std::string s = kBanner;
  for (std::size_t i = 0; i < shown; ++i) {
    s += "\rreconverting " + name + ": record " + std::to_string(i) + " of " +
         std::to_string(records);
  }
  return s;
}

std::string readingMessages(const std::string& name, std::size_t records) {
  return readingMessages(name, records, records);
}

std::string usageText() {
  std::string s;
  for (const char* line : kUsageLines) s += line;
  return s;
}

// Larger than a pipe's buffer, so that a reader and a writer take turns.
const Bytes kBook = sampleText(100000, 21);

TEST(Streams, TextFromAPipeGivesTheDatabaseOfTheFile) {
  TempDir dir;
  const char* commands[] = {
      R"("$Q" book.txt out.pdb Name)",        R"(cat book.txt | "$Q" - out.pdb Name)",
      R"("$Q" - out.pdb Name < book.txt)",    R"(cat book.txt | "$Q" /dev/stdin out.pdb Name)",
      R"("$Q" <(cat book.txt) out.pdb Name)",
  };
  for (const Bytes& text : {Bytes{}, bytesOf("x"), kBook}) {
    writeFile(dir.path("book.txt"), text);
    for (const char* command : commands) {
      SCOPED_TRACE(std::string(command) + ", " + std::to_string(text.size()) + " bytes");
      std::filesystem::remove(dir.path("out.pdb"));
      ShellResult r = shell(dir, command);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, savingMessages("out.pdb", "Name", recordsOf(text)));
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(readFile(dir.path("out.pdb")), expectedDatabase(text, "Name"));
    }
  }
}

// Standard input that is a file read part-way: the run takes the rest of
// it, from where the shell left it.
TEST(Streams, StandardInputIsReadFromWhereItStands) {
  TempDir dir;
  writeFile(dir.path("book.txt"), kBook);
  ShellResult r = shell(
      dir, R"({ dd bs=100 count=1 of=/dev/null 2>/dev/null; "$Q" - out.pdb Name; } < book.txt)");
  EXPECT_EQ(r.status, 0) << r.out;
  const Bytes rest(kBook.begin() + 100, kBook.end());
  EXPECT_EQ(readFile(dir.path("out.pdb")), expectedDatabase(rest, "Name"));

  Bytes junkThenDatabase = bytesOf("JUNK");
  const Bytes db = expectedDatabase(kBook, "Name");
  junkThenDatabase.insert(junkThenDatabase.end(), db.begin(), db.end());
  writeFile(dir.path("junk.pdb"), junkThenDatabase);
  r = shell(dir, R"({ dd bs=4 count=1 of=/dev/null 2>/dev/null; "$Q" -d - out.txt; } < junk.pdb)");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, readingMessages("Name", recordsOf(kBook)));
  EXPECT_EQ(readFile(dir.path("out.txt")), testkit::textReadBack(kBook, false, false));
}

// The data alone on standard output, every message on standard error.
TEST(Streams, DataOnStandardOutputMessagesOnStandardError) {
  TempDir dir;
  writeFile(dir.path("book.txt"), kBook);
  const Bytes db = expectedDatabase(kBook, "Name");
  writeFile(dir.path("book.pdb"), db);
  const Bytes text = testkit::textReadBack(kBook, false, false);
  const std::size_t n = recordsOf(kBook);
  const std::string saving = savingMessages("-", "Name", n);
  const std::string reading = readingMessages("Name", n);
  // The ratio report of a run into a file, as it reads with '-' instead.
  RunResult report = runQuillon({"-r", "book.txt", "report.pdb", "Name"}, dir.root());
  ASSERT_EQ(report.status, 0);
  std::filesystem::remove(dir.path("report.pdb"));
  const std::string fileLine = "saving to report.pdb as";
  ASSERT_NE(report.output.find(fileLine), std::string::npos);
  std::string reportOnStderr = report.output;
  reportOnStderr.replace(reportOnStderr.find(fileLine), fileLine.size(), "saving to - as");
  Bytes appended = bytesOf("PREFIX\n");
  appended.insert(appended.end(), db.begin(), db.end());
  const struct {
    const char* command;
    Bytes data;  // what got.out receives
    std::string err;
  } cases[] = {
      {R"("$Q" book.txt - Name | cat > got.out)", db, saving},
      {R"("$Q" book.txt - Name > got.out)", db, saving},
      {R"("$Q" book.txt /dev/stdout Name | cat > got.out)", db,
       savingMessages("/dev/stdout", "Name", n)},
      {R"("$Q" book.txt /dev/stdout Name > got.out)", db, savingMessages("/dev/stdout", "Name", n)},
      // Standard output opened for appending: the database goes after
      // what the file held, nothing is written over it.
      {R"(printf 'PREFIX\n' > got.out; "$Q" book.txt - Name >> got.out)", appended, saving},
      {R"("$Q" -x book.txt - Name | cat > got.out)", db,
       kBanner + "unknown switch -x ignored\n" + saving.substr(kBanner.size())},
      {R"("$Q" -r book.txt - Name | cat > got.out)", db, reportOnStderr},
      {R"("$Q" --quiet book.txt - Name | cat > got.out)", db, ""},
      {R"("$Q" -d book.pdb - | cat > got.out)", text, reading},
      {R"("$Q" -d book.pdb - > got.out)", text, reading},
      {R"("$Q" -d book.pdb /dev/stdout | cat > got.out)", text, reading},
      {R"("$Q" --quiet -d book.pdb - | cat > got.out)", text, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    std::filesystem::remove(dir.path("got.out"));
    ShellResult r = shell(dir, c.command);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(readFile(dir.path("got.out")), c.data);
    EXPECT_EQ(visibleFiles(dir.root()),
              (std::vector<std::string>{"book.pdb", "book.txt", "got.out"}));
  }
}

TEST(Streams, DatabaseFromStandardInput) {
  TempDir dir;
  writeFile(dir.path("book.pdb"), expectedDatabase(kBook, "Name"));
  for (const char* command :
       {R"(cat book.pdb | "$Q" -d - out.txt)", R"("$Q" -d - out.txt < book.pdb)",
        R"(cat book.pdb | "$Q" -d /dev/stdin out.txt)"}) {
    SCOPED_TRACE(command);
    std::filesystem::remove(dir.path("out.txt"));
    ShellResult r = shell(dir, command);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, readingMessages("Name", recordsOf(kBook)));
    EXPECT_EQ(readFile(dir.path("out.txt")), testkit::textReadBack(kBook, false, false));
  }
}

// One run's output into the next, nothing between them but a pipe.
TEST(Streams, PipelineThroughADatabaseAndBack) {
  TempDir dir;
  writeFile(dir.path("book.txt"), kBook);
  writeFile(dir.path("data.bin"), testkit::binarySample());
  const struct {
    const char* command;
    Bytes expected;
  } cases[] = {
      {R"(cat book.txt | "$Q" - - Name | "$Q" -d - - > back.out)", kBook},
      {R"(cat data.bin | "$Q" -nb - - Data | "$Q" -db - - > back.out)", testkit::binarySample()},
      {R"(cat data.bin | "$Q" -b - - Data | "$Q" -db - - > back.out)", testkit::binarySample()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    ShellResult r = shell(dir, c.command);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(readFile(dir.path("back.out")), c.expected);
  }
}

bool isFifo(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// A FIFO as either file of either run. The other end is a cat started in
// the background (ended by timeout should the run never open the FIFO).
// The database reaches its reader once, complete: the bytes show it.
TEST(Streams, FifosInBothRoles) {
  TempDir dir;
  writeFile(dir.path("book.txt"), kBook);
  const Bytes db = expectedDatabase(kBook, "Name");
  writeFile(dir.path("book.pdb"), db);
  const std::size_t n = recordsOf(kBook);
  const struct {
    const char* label;
    const char* run;     // the program's command line, the FIFO named io.fifo
    const char* reader;  // the background end
    const char* result;  // the file to compare
    Bytes expected;
    std::string out;
  } cases[] = {
      {"text from a FIFO", R"("$Q" io.fifo got.out Name)", "cat book.txt > io.fifo", "got.out", db,
       savingMessages("got.out", "Name", n)},
      {"database to a FIFO", R"("$Q" book.txt io.fifo Name)", "cat io.fifo > got.out", "got.out",
       db, savingMessages("io.fifo", "Name", n)},
      {"database from a FIFO", R"("$Q" -d io.fifo got.out)", "cat book.pdb > io.fifo", "got.out",
       testkit::textReadBack(kBook, false, false), readingMessages("Name", n)},
      {"text to a FIFO", R"("$Q" -d book.pdb io.fifo)", "cat io.fifo > got.out", "got.out",
       testkit::textReadBack(kBook, false, false), readingMessages("Name", n)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove(dir.path("got.out"));
    std::filesystem::remove(dir.path("io.fifo"));
    const std::string command = std::string("mkfifo io.fifo\ntimeout 60 sh -c '") + c.reader +
                                "' &\n" + c.run + "\nstatus=$?\nwait\nexit $status";
    ShellResult r = shell(dir, command);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(readFile(dir.path(c.result)), c.expected);
    EXPECT_TRUE(isFifo(dir.path("io.fifo"))) << "the FIFO was replaced";
  }
}

TEST(Streams, QuietRunsSayNothingUnlessTheyFail) {
  TempDir dir;
  writeFile(dir.path("book.txt"), kBook);
  writeFile(dir.path("book.pdb"), expectedDatabase(kBook, "Name"));
  writeFile(dir.path("latin1.txt"), bytesOf("caf\xE9\n"));
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {{"--quiet", "book.txt", "out.pdb", "Name"}, 0, ""},
      {{"--quiet", "-d", "book.pdb", "out.txt"}, 0, ""},
      {{"--quiet", "missing.txt", "new.pdb", "Name"},
       2,
       "problem opening files\nmissing.txt: No such file or directory\n"},
      {{"--quiet", "book.txt", "no/such/new.pdb", "Name"},
       2,
       "problem opening files\nno/such/new.pdb: No such file or directory\n"},
      {{"--quiet", "-d", "missing.pdb", "new.txt"},
       2,
       "problem opening source file missing.pdb\nmissing.pdb: No such file or directory\n"},
      {{"--quiet", "-d", "book.pdb", "no/such/new.txt"},
       2,
       "problem openin output file no/such/new.txt\nno/such/new.txt: No such file or directory\n"},
      {{"--quiet", "--utf8", "latin1.txt", "new.pdb", "Name"},
       3,
       "latin1.txt: not UTF-8 at line 1, byte 4\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args[2]);
    RunResult r = runQuillon(c.args, dir.root());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output, c.out);
  }
  EXPECT_EQ(readFile(dir.path("out.pdb")), expectedDatabase(kBook, "Name"));
  EXPECT_EQ(readFile(dir.path("out.txt")), testkit::textReadBack(kBook, false, false));
  EXPECT_EQ(visibleFiles(dir.root()),
            (std::vector<std::string>{"book.pdb", "book.txt", "latin1.txt", "out.pdb", "out.txt"}));
}

// A run that fails with '-' as its output leaves standard output empty: a
// reader of the pipe sees no data at all, and the message is on standard
// error.
TEST(Streams, FailuresWriteNothingOnStandardOutput) {
  TempDir dir;
  writeFile(dir.path("book.txt"), kBook);
  Bytes late;
  for (int i = 0; i < 300; ++i) {
    for (char c : std::string("a line\r\n")) late.push_back(static_cast<std::uint8_t>(c));
  }
  late.push_back(0xE9);
  writeFile(dir.path("late.txt"), late);
  const struct {
    const char* command;
    int status;
    std::string err;
  } cases[] = {
      {R"("$Q" missing.txt - Name)", 2,
       kBanner + "problem opening files\nmissing.txt: No such file or directory\n"},
      {R"("$Q" -d missing.pdb -)", 2,
       kBanner +
           "problem opening source file missing.pdb\nmissing.pdb: No such file or directory\n"},
      {R"("$Q" -d book.txt -)", 3,
       kBanner + ".prc file is not the correct format\n"
                 "book.txt: not a Palm database (its record list does not fit the file)\n"
                 "hint: this looks like a text; without -d it becomes a database\n"},
      // The bad byte lies beyond the first records of the text.
      {R"("$Q" --utf8 late.txt - Name)", 3, kBanner + "late.txt: not UTF-8 at line 301, byte 1\n"},
      {R"("$Q" -b --utf8 book.txt - Name)", 1, kBanner + "--utf8 cannot be used with -b\n"},
      {R"("$Q" --charset=bogus book.txt - Name)", 1,
       kBanner + "--charset=bogus: unknown character set\n"
                 "hint: quillon --charset=list shows every set it knows\n"},
      // Refused before the file arguments are read: a word that would send
      // the data to standard output still sends the usage elsewhere.
      {R"("$Q" --bogus book.txt - Name)", 1,
       kBanner + "unknown option --bogus" + usageText() +
           "\nhint: quillon --help lists every option\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    ShellResult r = shell(dir, std::string(c.command) + " | cat > got.out");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(readFile(dir.path("got.out")), Bytes{});
    EXPECT_EQ(visibleFiles(dir.root()),
              (std::vector<std::string>{"book.txt", "got.out", "late.txt"}));
  }
}

// Standard output that takes no bytes: the run fails with status 4 and
// says so where its messages go.
TEST(Streams, FullStandardOutputEndsWithStatus4) {
  TempDir dir;
  writeFile(dir.path("book.txt"), kBook);
  writeFile(dir.path("book.pdb"), expectedDatabase(kBook, "Name"));
  for (const char* command :
       {R"("$Q" book.txt - Name > /dev/full)", R"("$Q" -d book.pdb - > /dev/full)",
        R"("$Q" --quiet book.txt /dev/stdout Name > /dev/full)"}) {
    SCOPED_TRACE(command);
    ShellResult r = shell(dir, command);
    EXPECT_EQ(r.status, 4);
    const std::string tail = ": write failed: No space left on device\n";
    ASSERT_GE(r.err.size(), tail.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
  }
}

// A reader of the messages that goes away after one byte: the run still
// writes the whole database, and its status is that of the data.
TEST(Streams, MessageReaderThatGoesAwayEndsNothing) {
  TempDir dir;
  // Enough progress lines to fill a pipe's buffer many times over.
  const Bytes text = sampleText(3000 * 4096, 23);
  writeFile(dir.path("big.txt"), text);
  ASSERT_EQ(shell(dir, R"("$Q" --quiet big.txt expected.pdb Big)").status, 0);
  const Bytes expected = readFile(dir.path("expected.pdb"));
  for (const char* command : {R"("$Q" big.txt out.pdb Big | head -c 1)",
                              R"("$Q" big.txt - Big 2>&1 > out.pdb | head -c 1)"}) {
    SCOPED_TRACE(command);
    std::filesystem::remove(dir.path("out.pdb"));
    ShellResult r = shell(dir, command);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Q");
    EXPECT_TRUE(readFile(dir.path("out.pdb")) == expected);
  }
  EXPECT_EQ(visibleFiles(dir.root()),
            (std::vector<std::string>{"big.txt", "expected.pdb", "out.pdb"}));
}

// The program on a pseudo-terminal, as a user sees it: the bytes it
// writes there.
std::string onTerminal(const TempDir& dir, const std::vector<std::string>& args) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return "no terminal";
  const std::string slave = ::ptsname(master);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    int fd = ::open(slave.c_str(), O_RDWR);
    if (fd < 0 || ::chdir(dir.root().c_str()) != 0) ::_exit(126);
    ::dup2(fd, 0);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    std::vector<char*> argv = {const_cast<char*>(quillonBinary())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(quillonBinary(), argv.data());
    ::_exit(127);
  }
  std::string seen;
  char chunk[4096];
  ssize_t got;
  // The read fails (EIO) once the program has ended and closed its side.
  while ((got = ::read(master, chunk, sizeof chunk)) > 0)
    seen.append(chunk, static_cast<std::size_t>(got));
  ::waitpid(pid, nullptr, 0);
  ::close(master);
  return seen;
}

// What a terminal shows of those bytes, line by line: a carriage return
// goes back to the start of the line, a line feed to the next line.
std::vector<std::string> screenOf(const std::string& bytes) {
  std::vector<std::string> lines(1);
  std::size_t column = 0;
  for (char c : bytes) {
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      lines.emplace_back();
      column = 0;
    } else {
      std::string& line = lines.back();
      if (column < line.size()) {
        line[column] = c;
      } else {
        line.push_back(c);
      }
      ++column;
    }
  }
  return lines;
}

// On a terminal no progress line overwrites a warning, and the last line
// is ended, so that the prompt after the run starts on a line of its own.
TEST(Streams, WarningsStayReadableOnATerminal) {
  TempDir dir;
  DatabasePlan damaged;
  damaged.records = {hex("41 42 03 43"), bytesOf("ok")};
  writeFile(dir.path("damaged.pdb"), buildDatabase(damaged));
  DatabasePlan unknown;
  unknown.version = 3;
  unknown.records = {bytesOf("x"), bytesOf("y")};
  writeFile(dir.path("unknown.pdb"), buildDatabase(unknown));
  const struct {
    const char* database;
    const char* warning;
  } cases[] = {
      {"damaged.pdb",
       "WARNING: database record 1 is damaged; kept the 2 bytes decoded before the damage"},
      {"unknown.pdb", "WARNING: unknown file compression type:3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.database);
    const std::string bytes = onTerminal(dir, {"-d", c.database, "out.txt"});
    const std::vector<std::string> screen = screenOf(bytes);
    EXPECT_NE(std::find(screen.begin(), screen.end(), c.warning), screen.end()) << bytes;
    EXPECT_NE(std::find(screen.begin(), screen.end(), "reconverting Test: record 1 of 2"),
              screen.end())
        << bytes;
    EXPECT_EQ(screen.back(), "") << bytes;
  }
}

// A standard stream the shell closed (">&-", "<&-") is a file that cannot
// be opened when it carries the data, as '-' or by a name such as
// /dev/stdout, and no file opened later is taken for it; where it carries
// only messages, the run goes on without them.
TEST(Streams, ClosedStandardStreams) {
  TempDir dir;
  writeFile(dir.path("book.txt"), kBook);
  const Bytes db = expectedDatabase(kBook, "Name");
  writeFile(dir.path("book.pdb"), db);
  const std::string badText = kBanner + "problem opening files\n-: Bad file descriptor\n";
  const struct {
    const char* command;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {R"("$Q" book.txt - Name >&-)", 2, "", badText},
      {R"("$Q" -d book.pdb - >&-)", 2, "",
       kBanner + "problem openin output file -\n-: Bad file descriptor\n"},
      {R"("$Q" - new.pdb Name <&-)", 2, badText, ""},
      {R"("$Q" -d - new.txt <&-)", 2,
       kBanner + "problem opening source file -\n-: Bad file descriptor\n", ""},
      // Named otherwise, a closed stream is no better: its stand-in must
      // not be opened again in its place.
      {R"("$Q" book.txt /dev/stdout Name >&-)", 2, "",
       kBanner + "problem opening files\n/dev/stdout: Bad file descriptor\n"},
      {R"("$Q" /dev/stdin new.pdb Name <&-)", 2,
       kBanner + "problem opening files\n/dev/stdin: Bad file descriptor\n", ""},
      {R"("$Q" book.txt /dev/null Name >&-)", 0, "", ""},
      {R"("$Q" book.txt new.pdb Name >&-)", 0, "", ""},
      {R"("$Q" book.txt new.pdb Name >&- 2>&-)", 0, "", ""},
      // The database must not be given number 1, where the messages go.
      {R"("$Q" book.txt new.pdb Name <&- >&-)", 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    std::filesystem::remove(dir.path("new.pdb"));
    ShellResult r = shell(dir, c.command);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    if (c.status == 0 && std::string(c.command).find("new.pdb") != std::string::npos) {
      EXPECT_EQ(readFile(dir.path("new.pdb")), db);
    }
  }
  EXPECT_EQ(visibleFiles(dir.root()),
            (std::vector<std::string>{"book.pdb", "book.txt", "new.pdb"}));
}

// A database read from a pipe, whose size is known only at its end: cut
// short, or with records after the text.
TEST(Streams, CutAndAnnotatedDatabasesFromAPipe) {
  TempDir dir;
  DatabasePlan cut;
  std::vector<Bytes> pieces;
  for (std::uint32_t k = 0; k < 8; ++k) {
    pieces.push_back(sampleText(4096, 60 + k));
    cut.records.push_back(compressed(pieces.back()));
  }
  const Bytes whole = buildDatabase(cut);
  // 300 bytes into record 6 (entry 6 of the list).
  const std::size_t start6 = loadBE32(whole.data() + kHeaderSize + 6 * kEntrySize);
  writeFile(dir.path("cut.pdb"), Bytes(whole.begin(), whole.begin() + start6 + 300));
  Bytes cutText;
  for (int k = 0; k < 5; ++k) cutText.insert(cutText.end(), pieces[k].begin(), pieces[k].end());
  const Bytes prefix = decompressed(Bytes(cut.records[5].begin(), cut.records[5].begin() + 300));
  cutText.insert(cutText.end(), prefix.begin(), prefix.end());

  DatabasePlan notes;
  notes.records = {bytesOf("one "), bytesOf("two "), bytesOf("three"), bytesOf("BOOKMARK1"),
                   bytesOf("BOOKMARK2")};
  notes.version = 1;
  Bytes notesDb = buildDatabase(notes);
  storeBE16(notesDb.data() + loadBE32(notesDb.data() + kHeaderSize) + 8, 3);
  writeFile(dir.path("notes.pdb"), notesDb);

  const struct {
    const char* command;
    int status;
    std::string out;
    Bytes text;
  } cases[] = {
      {R"(cat cut.pdb | "$Q" -db - out.txt)", 3,
       readingMessages("Test", 8, 6) +
           "\n-: the file ends inside database record 6; the text holds what could be decoded\n",
       cutText},
      {R"(cat notes.pdb | "$Q" -db - out.txt)", 0,
       readingMessages("Test", 3) +
           "\n2 records after the text were left out (bookmarks or notes)\n",
       bytesOf("one two three")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    ShellResult r = shell(dir, c.command);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(readFile(dir.path("out.txt")), c.text);
  }
}

// A pipe cannot be sized: the run reads it to the limit of 32768 records
// of 4096 bytes, less one byte, and refuses one byte more.
TEST(Streams, PipeLargerThanTheLimitIsRefused) {
  TempDir dir;
  const Bytes old = bytesOf("old database\n");
  writeFile(dir.path("old.pdb"), old);
  ShellResult r = shell(dir, R"(head -c 134217728 /dev/zero | tr '\0' a | "$Q" - old.pdb Name)");
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.out.rfind(kBanner + "-: text too large", 0), 0u) << r.out;
  EXPECT_EQ(readFile(dir.path("old.pdb")), old);
  EXPECT_EQ(visibleFiles(dir.root()), (std::vector<std::string>{"old.pdb"}));

  r = shell(dir, R"(head -c 134217727 /dev/zero | tr '\0' a | "$Q" --quiet - old.pdb Name)");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "");
  const Bytes db = readFile(dir.path("old.pdb"));
  ASSERT_GT(db.size(), kHeaderSize + 2);
  EXPECT_EQ(loadBE16(db.data() + kRecordCountOffset), 32769u);
  const std::size_t info = loadBE32(db.data() + kHeaderSize);
  ASSERT_GT(db.size(), info + 10);
  EXPECT_EQ(loadBE32(db.data() + info + 4), 134217727u);
  EXPECT_EQ(loadBE16(db.data() + info + 8), 32768u);
}

// A text from a pipe that --charset shrinks converts whole: the limit is
// that of the text as stored, and the pipe may bring four times as much.
// More than that is refused, and the old database kept.
TEST(Streams, PipedTextThatATransformShrinksConvertsWhole) {
  TempDir dir;
  // 156 MB of Cyrillic in UTF-8, 78 MB in Windows-1251.
  ShellResult r = shell(dir, R"(awk 'BEGIN { for (i = 0; i < 1500000; i++)
      print "Съешь же ещё этих мягких французских булок, да выпей чаю." }' > book.txt)");
  ASSERT_EQ(r.status, 0) << r.err;
  r = shell(dir, R"("$Q" --quiet --charset=windows-1251 book.txt by-path.pdb Book)");
  ASSERT_EQ(r.status, 0) << r.out;
  r = shell(dir, R"(cat book.txt | "$Q" --quiet --charset=windows-1251 - piped.pdb Book)");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(readFile(dir.path("piped.pdb")) == readFile(dir.path("by-path.pdb")));
  std::filesystem::remove(dir.path("book.txt"));
  std::filesystem::remove(dir.path("by-path.pdb"));

  const Bytes old = bytesOf("old database\n");
  writeFile(dir.path("piped.pdb"), old);
  r = shell(dir, R"(head -c 600000000 /dev/zero | tr '\0' a | "$Q" --utf8 - piped.pdb Book)");
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.out, kBanner +
                       "-: text too large (more than 536870912 bytes from a pipe or FIFO; at most "
                       "536870912 are read to convert)\n");
  EXPECT_EQ(readFile(dir.path("piped.pdb")), old);
  EXPECT_EQ(listFolder(dir.root()),
            (std::vector<std::string>{".err", ".out", ".run.sh", "piped.pdb"}));
}

// A temporary folder that is not there is named as the failure, by
// TMPDIR and its path, not the '-' the file waits there for.
TEST(Streams, MissingTemporaryFolderIsNamed) {
  TempDir dir;
  writeFile(dir.path("book.txt"), kBook);
  writeFile(dir.path("book.pdb"), expectedDatabase(kBook, "Name"));
  const std::string missing = "TMPDIR=" + dir.path("missing") + ": No such file or directory\n";
  const struct {
    const char* command;
    std::string out;
    std::string err;
  } cases[] = {
      {R"(TMPDIR="$PWD/missing" "$Q" book.txt - Name > out.pdb)", "",
       kBanner + "problem opening files\n" + missing},
      {R"(cat book.txt | TMPDIR="$PWD/missing" "$Q" - out.pdb Name)",
       kBanner + "problem opening files\n" + missing, ""},
      {R"(cat book.pdb | TMPDIR="$PWD/missing" "$Q" -d - out.pdb)",
       kBanner + "problem opening source file -\n" + missing, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    ShellResult r = shell(dir, c.command);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

// A temporary folder that fills up is named too: a small file system of
// its own (root may mount one) stands for a full disk.
TEST(Streams, FullTemporaryFolderIsNamed) {
  TempDir dir;
  std::filesystem::create_directory(dir.path("small"));
  if (shell(dir, "mount -t tmpfs -o size=64k tmpfs small").status != 0) {
    GTEST_SKIP() << "cannot mount a small file system here";
  }
  writeFile(dir.path("book.txt"), kBook);
  writeFile(dir.path("old.pdb"), bytesOf("old"));
  const std::string full =
      "TMPDIR=" + dir.path("small") + ": write failed: No space left on device\n";
  const struct {
    const char* command;
    bool messagesOnError;
  } cases[] = {
      {R"(TMPDIR="$PWD/small" "$Q" -n book.txt - Name > out.pdb)", true},
      {R"(cat book.txt book.txt | TMPDIR="$PWD/small" "$Q" - old.pdb Name)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    ShellResult r = shell(dir, c.command);
    EXPECT_EQ(r.status, 4);
    const std::string& messages = c.messagesOnError ? r.err : r.out;
    EXPECT_TRUE(messages.size() >= full.size() &&
                messages.compare(messages.size() - full.size(), full.size(), full) == 0)
        << messages;
  }
  EXPECT_EQ(readFile(dir.path("old.pdb")), bytesOf("old"));
  EXPECT_EQ(shell(dir, "umount small").status, 0);
}

// The command's peak memory: the largest resident size of any process it
// started, in KiB.
long peakOf(const TempDir& dir, const std::string& command, ShellResult& result) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ShellResult r = shell(dir, command);
    struct rusage usage;
    ::getrusage(RUSAGE_CHILDREN, &usage);
    writeFile(dir.path(".peak"),
              bytesOf(std::to_string(r.status) + " " + std::to_string(usage.ru_maxrss)));
    ::_exit(0);
  }
  ::waitpid(pid, nullptr, 0);
  const Bytes peak = readFile(dir.path(".peak"));
  long kb = -1;
  std::sscanf(std::string(peak.begin(), peak.end()).c_str(), "%d %ld", &result.status, &kb);
  const Bytes out = readFile(dir.path(".out"));
  result.out.assign(out.begin(), out.end());
  return kb;
}

// A piped stream that is no database is refused as soon as its header is
// in, not read to its end first: 3 GB of zeros in a few MiB.
TEST(Streams, PipedStreamThatIsNoDatabaseIsRefusedAtOnce) {
  TempDir dir;
  ShellResult r;
  const long kb = peakOf(dir, R"(head -c 3000000000 /dev/zero | "$Q" -d - out.txt)", r);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, kBanner +
                       ".prc file is not the correct format\n"
                       "-: not a Palm database (no printable type and creator)\n");
  EXPECT_GT(kb, 0);
  EXPECT_LT(kb, 64 * 1024);
  EXPECT_FALSE(fileExists(dir.path("out.txt")));
}

}  // namespace
}  // namespace quillon::test
#endif
