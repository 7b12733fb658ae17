/*
 * Gives the tests byte-string wrappers around the record transforms, file helpers, hand-built
 * databases and, on POSIX, runs of the real program. A run goes in two steps: startChild forks
 * with standard output on a pipe and returns a Child, and finish() drains that pipe and collects
 * the exit status. The blocking runQuillon forms do both, while startQuillon and startQuillonAs
 * leave the second step to the test, which may call killChild in between. A failed start travels
 * as a negative pid, which finish() turns into status -1.
 */
#include "support/test_support.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "format/byte_order.h"
#include "format/layout.h"
#include "record/compress.h"
#include "record/decompress.h"
#include "record/text.h"
#include "record/token_format.h"
#include "testkit/token_walk.h"

namespace quillon::test {

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Blanks are skipped one by one and digits are taken in pairs, so "61 80" and "6180" both give
// 0x61, 0x80. A pair that does not start with a hex digit makes std::stoi throw.
Bytes hex(const std::string& spaced) {
  Bytes out;
  std::size_t i = 0;
  while (i < spaced.size()) {
    if (spaced[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<std::uint8_t>(std::stoi(spaced.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

std::string hexOf(const Bytes& b) {
  std::string s;
  // Room for the longest piece: a space, two digits and the closing NUL.
  char tmp[4];
  for (std::size_t i = 0; i < b.size(); ++i) {
    std::snprintf(tmp, sizeof tmp, i ? " %02X" : "%02X", b[i]);
    s += tmp;
  }
  return s;
}

Bytes compressed(const Bytes& in) {
  // The extra byte keeps the vector non-empty even for a bound of 0, so data() points at real
  // storage; resize then cuts it to the length written.
  Bytes out(compressBound(in.size()) + 1);
  out.resize(compressBlock(in.data(), in.size(), out.data()));
  return out;
}

Bytes compressedReference(const Bytes& in) {
  Bytes out(compressBound(in.size()) + 1);
  out.resize(compressBlockReference(in.data(), in.size(), out.data()));
  return out;
}

Bytes decompressed(const Bytes& in, bool* damaged) {
  Bytes out(decompressBound(in.size()) + 1);
  DecodeResult r = decompressBlock(in.data(), in.size(), out.data(), out.size());
  out.resize(r.length);
  if (damaged) *damaged = r.damaged;
  return out;
}

Bytes cleaned(const Bytes& in, bool lfFollows) {
  Bytes out(in.size() + 1);
  out.resize(cleanTextBlock(in.data(), in.size(), out.data(), lfFollows));
  return out;
}

Bytes expanded(const Bytes& in) {
  // Room for an output twice as long as the input, plus one byte so that empty input still has a
  // buffer.
  Bytes out(2 * in.size() + 1);
  out.resize(expandLineEndsBlock(in.data(), in.size(), out.data()));
  return out;
}

// The ASSERT checks return from this function only, so the caller goes on after a failure; the
// label in the trace tells which input it was.
void verifyRoundTrip(const Bytes& in, const std::string& label) {
  SCOPED_TRACE(label);
  Bytes fast = compressed(in);
  ASSERT_LE(fast.size(), compressBound(in.size()));
  Bytes reference = compressedReference(in);
  ASSERT_EQ(hexOf(fast), hexOf(reference)) << "fast search and reference scan differ";
  ASSERT_EQ(testkit::compressorRuleBroken(fast, in.size()), "") << hexOf(fast);
  ASSERT_EQ(testkit::walkTokens(fast).decoded, in) << "the token walk decodes other bytes";
  // Starts as true, so the check below passes only if the decoder's result has cleared it.
  bool damaged = true;
  Bytes back = decompressed(fast, &damaged);
  EXPECT_FALSE(damaged);
  ASSERT_EQ(back, in) << "round trip lost bytes";
}

#ifndef _WIN32  // test_support_windows.cpp has the Windows forms
TempDir::TempDir() {
  // mkdtemp writes the final name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char pattern[] = "/tmp/quillon-test-XXXXXX";
  const char* made = ::mkdtemp(pattern);
  // With an empty root_, path("a") would give "/a", so no test may go on without its folder.
  if (!made) std::abort();
  root_ = made;
}
#endif

TempDir::~TempDir() {
  // The error_code form keeps a failed removal from throwing out of a destructor.
  std::error_code ec;
  std::filesystem::remove_all(fsPath(root_), ec);
}

std::string TempDir::path(const std::string& name) const { return root_ + "/" + name; }

std::filesystem::path fsPath(const std::string& utf8) {
  // A char8_t string is taken as UTF-8 whatever the platform's narrow encoding is; a plain
  // std::string would be read in that encoding.
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// A file that cannot be opened reads as empty bytes, the same as an empty file; fileExists tells a
// missing one apart.
Bytes readFile(const std::string& path) {
  std::ifstream f(fsPath(path), std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const Bytes& bytes) {
  std::ofstream f(fsPath(path), std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool fileExists(const std::string& path) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a link whose target is gone still counts as
  // existing.
  return std::filesystem::symlink_status(fsPath(path), ec).type() !=
         std::filesystem::file_type::not_found;
}

std::vector<std::string> listFolder(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(fsPath(folder))) {
    std::u8string name = e.path().filename().u8string();
    names.emplace_back(name.begin(), name.end());
  }
  // Directory iteration has no fixed order; sorting lets tests compare the list directly.
  std::sort(names.begin(), names.end());
  return names;
}

#ifndef _WIN32
namespace {

// The program started in folder with its output on a pipe; its standard
// input is the file named input there, when one is given.
// input: a file for standard input, or nullptr to keep the test's own;
// noInput closes it instead.
// Who the child runs as: the test's own user, or another one.
struct User {
  // While this is false the ids and groups below are ignored.
  bool change = false;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
};

// A copy of the program that any user may run. The build folder may lie
// in a folder other users cannot enter (a home of mode 0700, a mktemp -d
// folder), where exec fails for them with status 127. The program loads
// only the system's libraries, which every user reaches, so the copy runs
// as the build does. Made once a process, removed when it ends.
class SharedProgram {
 public:
  SharedProgram() {
    char pattern[] = "/tmp/quillon-program-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return;
    // Set before the copy is tried, so that the destructor removes the folder even when a later
    // step fails; path_ is set only once all steps have worked.
    folder_ = pattern;
    const std::string copy = folder_ + "/quillon";
    std::error_code ec;
    std::filesystem::copy_file(quillonBinary(), copy, ec);
    // mkdtemp makes the folder with mode 0700, so the folder needs opening to other users as well
    // as the copy.
    if (ec || ::chmod(copy.c_str(), 0755) != 0 || ::chmod(pattern, 0755) != 0) return;
    path_ = copy;
  }
  ~SharedProgram() {
    std::error_code ec;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
  }
  SharedProgram(const SharedProgram&) = delete;
  SharedProgram& operator=(const SharedProgram&) = delete;
  // The copy, or the build's program when it could not be made.
  const char* path() const { return path_.empty() ? quillonBinary() : path_.c_str(); }

 private:
  std::string folder_;
  std::string path_;
};

const char* programFor(const User& user) {
  if (!user.change) return quillonBinary();
  // Made at the first start under another user and kept for later ones; runs as the test's own
  // user never cause a copy.
  static const SharedProgram shared;
  return shared.path();
}

Child startChild(const std::vector<std::string>& args, const std::string& folder, const User& user,
                 const std::string* input, bool noInput = false) {
  Child c;
  const char* program = programFor(user);  // before the fork: the child only calls exec
  int fds[2];
  if (::pipe(fds) != 0) return c;
  c.pid = ::fork();
  if (c.pid == 0) {
    // Opened before the change of user, so the input file needs to be readable by the test's user
    // only. Setup failures in the child end with 126, a failed exec with 127. _exit skips static
    // destructors, which would otherwise remove the shared copy from under the parent.
    if (input) {
      int in = ::open((folder + "/" + *input).c_str(), O_RDONLY);
      if (in < 0 || ::dup2(in, 0) < 0) ::_exit(126);
    }
    if (noInput) ::close(0);
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    ::close(fds[1]);
    // The order matters: setuid comes last because giving up root also gives up the right to set
    // groups. An empty groups list drops the supplementary groups inherited from the test.
    if (user.change && (::setgroups(user.groups.size(), user.groups.data()) != 0 ||
                        ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0)) {
      ::_exit(126);
    }
    // Done as the new user, so that user must be able to enter the folder.
    if (::chdir(folder.c_str()) != 0) ::_exit(126);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program, argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  // The parent's write end is closed by now; were it open, finish() would wait forever for the end
  // of the output.
  c.output = fds[0];
  return c;
}

User nobodyIf(bool asNobody) {
  User u;
  u.change = asNobody;
  u.uid = 65534;
  u.gid = 65534;
  return u;
}

}  // namespace

Child startQuillon(const std::vector<std::string>& args, const std::string& folder, bool asNobody) {
  return startChild(args, folder, nobodyIf(asNobody), nullptr);
}

Child startQuillonAs(const std::vector<std::string>& args, const std::string& folder, unsigned uid,
                     unsigned gid, const std::vector<unsigned>& groups) {
  User u;
  u.change = true;
  u.uid = uid;
  u.gid = gid;
  u.groups.assign(groups.begin(), groups.end());
  return startChild(args, folder, u, nullptr);
}

// Reads to the end before waiting, since a child with more output than the pipe holds would block
// and never exit. It closes the descriptor and reaps the process, so it is called once for a
// Child, also after killChild.
RunResult finish(Child& c) {
  RunResult r;
  if (c.pid < 0) return r;
  char chunk[4096];
  ssize_t got;
  while ((got = ::read(c.output, chunk, sizeof chunk)) > 0) {
    r.output.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(c.output);
  int status = 0;
  ::waitpid(c.pid, &status, 0);
  // A child ended by SIGKILL, signal 9, gives 128 + 9 = 137, which is kKilledStatus.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

void killChild(Child& c) { ::kill(c.pid, SIGKILL); }

RunResult runQuillonWithInput(const std::vector<std::string>& args, const std::string& folder,
                              const std::string& input) {
  Child c = startChild(args, folder, nobodyIf(false), &input);
  return finish(c);
}

// startChild redirects only standard output, so the child inherits descriptor 2 from the test. The
// test's own descriptor 2 is therefore pointed at a file just for the start and restored right
// after. The file .stderr lies in the run's folder while the program runs. An empty input keeps
// the test's standard input.
SplitRunResult runQuillonSplit(const std::vector<std::string>& args, const std::string& folder,
                               const std::string& input) {
  SplitRunResult r;
  const std::string errPath = folder + "/.stderr";
  const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (err < 0) return r;
  const int saved = ::dup(2);
  ::dup2(err, 2);
  ::close(err);
  Child c = startChild(args, folder, nobodyIf(false), input.empty() ? nullptr : &input);
  ::dup2(saved, 2);
  ::close(saved);
  const RunResult out = finish(c);
  r.status = out.status;
  r.out = out.output;
  const Bytes e = readFile(errPath);
  r.err.assign(e.begin(), e.end());
  ::unlink(errPath.c_str());
  return r;
}

RunResult runQuillonWithoutInput(const std::vector<std::string>& args, const std::string& folder) {
  Child c = startChild(args, folder, nobodyIf(false), nullptr, true);
  return finish(c);
}
#endif

RunResult runQuillon(const std::vector<std::string>& args, const std::string& folder) {
  Child c = startQuillon(args, folder);
  return finish(c);
}

Bytes buildDatabase(const DatabasePlan& plan) {
  // Record 0, the text info, comes on top of the text records.
  const std::size_t count = plan.records.size() + 1;
  Bytes db(kHeaderSize, 0);
  // A name over 32 bytes is cut; a shorter one is followed by the zeros the header was filled
  // with. Type and creator must have at least 4 characters each.
  std::copy(plan.name.begin(), plan.name.begin() + std::min<std::size_t>(plan.name.size(), 32),
            db.begin());
  std::copy(plan.type.begin(), plan.type.begin() + 4, db.begin() + kTypeOffset);
  std::copy(plan.creator.begin(), plan.creator.begin() + 4, db.begin() + kCreatorOffset);
  storeBE32(db.data() + 36, plan.date);
  storeBE32(db.data() + 40, plan.date);
  // A negative plan value means the real count; any other, 0 included, is written as it stands, so
  // a header can disagree with the list.
  storeBE16(
      db.data() + kRecordCountOffset,
      static_cast<std::uint16_t>(plan.headerRecordCount < 0 ? count : plan.headerRecordCount));
  std::vector<std::uint32_t> offsets;
  // Record 0 starts after the header, the list and the gap. With text records of 10 and 20 bytes
  // the offsets are at, at + kTextInfoSize and at + kTextInfoSize + 10.
  std::uint32_t at = static_cast<std::uint32_t>(kHeaderSize + kEntrySize * count + kGapSize);
  offsets.push_back(at);
  at += kTextInfoSize;
  for (const auto& r : plan.records) {
    offsets.push_back(at);
    at += static_cast<std::uint32_t>(r.size());
  }
  // The override also sets how many entries are written; the header's count and the record bytes
  // do not follow it.
  if (!plan.offsetOverride.empty()) offsets = plan.offsetOverride;
  for (std::size_t k = 0; k < offsets.size(); ++k) {
    std::uint8_t e[8];
    storeBE32(e, offsets[k]);
    // The category takes the low four bits of the top byte and the index the low end: category 3
    // and k = 2 give 0x436F8002.
    storeBE32(e + 4, 0x406F8000u + (static_cast<std::uint32_t>(plan.category) & 15) * 0x1000000u +
                         static_cast<std::uint32_t>(k));
    db.insert(db.end(), e, e + 8);
  }
  db.push_back(0);
  db.push_back(0);
  std::uint8_t info[kTextInfoSize] = {};
  storeBE16(info, plan.version);
  storeBE32(info + 4, plan.textLength);
  // Counts the text records alone, one less than the header's default count.
  storeBE16(info + 8, static_cast<std::uint16_t>(plan.records.size()));
  storeBE16(info + 10, 4096);
  db.insert(db.end(), info, info + kTextInfoSize);
  for (const auto& r : plan.records) db.insert(db.end(), r.begin(), r.end());
  db.insert(db.end(), plan.appended.begin(), plan.appended.end());
  return db;
}

#ifndef _WIN32
std::string sourcePath(const std::string& relative) {
  return std::string(QUILLON_SOURCE_DIR) + "/" + relative;
}

const char* quillonBinary() { return QUILLON_BINARY; }
#endif

// GCC announces the sanitizers by macros, Clang through __has_feature. That test sits in an #if of
// its own because a compiler without __has_feature could not parse it in the same condition.
bool underSanitizer() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  return true;
#endif
#endif
  return false;
}

}  // namespace quillon::test
