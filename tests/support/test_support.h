// Helpers shared by the tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "testkit/bytes.h"
#include "testkit/sample_text.h"
#include "testkit/text_model.h"
#include "testkit/token_walk.h"

namespace quillon::test {

using testkit::Bytes;
using testkit::sampleText;

Bytes bytesOf(const std::string& s);
Bytes hex(const std::string& spaced);  // "61 80 0F" -> {0x61, 0x80, 0x0F}
std::string hexOf(const Bytes& b);

// The record transforms on a whole byte string.
Bytes compressed(const Bytes& in);
Bytes compressedReference(const Bytes& in);
Bytes decompressed(const Bytes& in, bool* damaged = nullptr);
Bytes cleaned(const Bytes& in, bool lfFollows = false);
Bytes expanded(const Bytes& in);

// Compresses with the fast search and the reference scan, checks that both
// give the same bytes within compressBound, that the tokens keep the
// compressor's rules and that both the token walk and the decoder turn
// them back into the input. Records a test failure otherwise.
void verifyRoundTrip(const Bytes& in, const std::string& label);

// A folder of its own, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string path(const std::string& name) const;
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

// Paths are UTF-8, as the program takes them, on every system.
std::filesystem::path fsPath(const std::string& utf8);
Bytes readFile(const std::string& path);
void writeFile(const std::string& path, const Bytes& bytes);
bool fileExists(const std::string& path);
std::vector<std::string> listFolder(const std::string& folder);

struct RunResult {
  int status = -1;     // exit status, or 128 + signal
  std::string output;  // standard output (on Windows with CR LF read as LF)
};

// Runs the built program with the arguments, in the folder given.
RunResult runQuillon(const std::vector<std::string>& args, const std::string& folder);

// The same with its standard input read from the file input (a path in
// folder).
RunResult runQuillonWithInput(const std::vector<std::string>& args, const std::string& folder,
                              const std::string& input);

// The same started without a standard input at all (on POSIX systems
// descriptor 0 closed, on Windows no input handle).
RunResult runQuillonWithoutInput(const std::vector<std::string>& args, const std::string& folder);

// A run started and left running, its standard output on a pipe.
struct Child {
  int pid = -1;
  int output = -1;          // read end of its standard output
  void* process = nullptr;  // on Windows, the process's handle
};

// Starts the program in folder. With asNobody the run drops root's rights
// first, so that permission bits hold for it.
Child startQuillon(const std::vector<std::string>& args, const std::string& folder,
                   bool asNobody = false);

#ifndef _WIN32
// Starts the program in folder as the user uid, with the primary group
// gid and the further groups given (the test must run as root).
Child startQuillonAs(const std::vector<std::string>& args, const std::string& folder, unsigned uid,
                     unsigned gid, const std::vector<unsigned>& groups);
#endif

// Reads the rest of the child's output and waits for it.
RunResult finish(Child& c);

// Ends the child at once (SIGKILL; on Windows TerminateProcess), so that
// finish() gives kKilledStatus.
void killChild(Child& c);
inline constexpr int kKilledStatus = 128 + 9;

// First in a test that only makes sense on POSIX systems: on Windows the
// test is reported as skipped, with the reason.
#ifdef _WIN32
#define QUILLON_POSIX_ONLY(reason) GTEST_SKIP() << "POSIX only: " << (reason)
#else
#define QUILLON_POSIX_ONLY(reason) static_cast<void>(0)
#endif

// A database assembled by hand, for the reader's tests.
struct DatabasePlan {
  std::string name = "Test";
  std::string type = "TEXt";
  std::string creator = "REAd";
  std::uint16_t version = 2;                  // record 0's compression version
  std::vector<Bytes> records;                 // text records
  int headerRecordCount = -1;                 // -1: records.size() + 1
  std::vector<std::uint32_t> offsetOverride;  // when set, replaces the record list offsets
  Bytes appended;                             // bytes after the last record
  // Fields as the program writes them, so that a built database can stand
  // as the expected output of a run.
  std::uint32_t date = 0;  // creation and modification date
  std::int16_t category = 0;
  std::uint32_t textLength = 0;
};
Bytes buildDatabase(const DatabasePlan& plan);

std::string sourcePath(const std::string& relative);

// Whether this build runs under AddressSanitizer or ThreadSanitizer, which
// need more address space than a limited run leaves and cannot run under
// strace.
bool underSanitizer();
const char* quillonBinary();

}  // namespace quillon::test
