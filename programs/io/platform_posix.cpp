// The operating system's side of the file layer on POSIX systems.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "io/platform.h"

namespace quillon::platform {

namespace {

// The file to remove, for the signal handler.
char pendingRemoval[4096];
std::atomic<bool> pendingRemovalSet{false};

extern "C" void removeAndDie(int sig) {
  if (pendingRemovalSet.load()) ::unlink(pendingRemoval);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

FileKind kindOf(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return FileKind::regular;
  if (S_ISDIR(st.st_mode)) return FileKind::folder;
  return FileKind::other;
}

}  // namespace

char** utf8Arguments(int&, char** argv) { return argv; }

namespace {

bool closedAtStart[3];
// What each closed stream's number holds instead, to know it again by a
// name such as /dev/stdout.
struct stat standIns[3];

}  // namespace

void guardStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    closedAtStart[fd] = true;
    // One end of a pipe of our own, the end that fails the stream's use:
    // a read from a write end, or a write to a read end, fails as on the
    // closed stream. /dev/null would not do: through /dev/stdout it would
    // be opened again and take the data in silence.
    int ends[2];
    if (::pipe(ends) != 0) continue;
    const int keep = fd == 0 ? ends[1] : ends[0];
    const int other = fd == 0 ? ends[0] : ends[1];
    if (keep != fd) {
      ::dup2(keep, fd);
      ::close(keep);
    }
    if (other != fd) ::close(other);
    ::fstat(fd, &standIns[fd]);
  }
}

bool standardStreamClosed(int stream) { return closedAtStart[stream == 0 ? 0 : 1]; }

bool leadsToClosedStandardStream(const char* path) {
  if (!closedAtStart[0] && !closedAtStart[1] && !closedAtStart[2]) return false;
  struct stat st;
  if (::stat(path, &st) != 0) return false;
  for (int fd = 0; fd <= 2; ++fd) {
    if (closedAtStart[fd] && st.st_dev == standIns[fd].st_dev && st.st_ino == standIns[fd].st_ino) {
      return true;
    }
  }
  return false;
}

void ignoreBrokenPipe() { std::signal(SIGPIPE, SIG_IGN); }

bool isTerminal(std::FILE* f) { return ::isatty(::fileno(f)) == 1; }

void bufferStandardOutput() {}

void binaryMode(std::FILE*) {}

std::FILE* openFile(const char* path, const char* mode) { return std::fopen(path, mode); }

std::FILE* createNewFile(const char* path) {
  // 0666 less the umask: the permissions a plain create gives.
  int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, "wb");
  if (!f) {
    int error = errno;
    ::close(fd);
    ::unlink(path);
    errno = error;
  }
  return f;
}

namespace {

std::string temporaryPath() {
  const char* folder = std::getenv("TMPDIR");
  return folder && *folder ? folder : "/tmp";
}

std::FILE* streamOfDescriptor(int fd, const char* mode) {
  std::FILE* f = ::fdopen(fd, mode);
  if (!f) {
    int error = errno;
    ::close(fd);
    errno = error;
  }
  return f;
}

}  // namespace

std::string temporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder && *folder ? "TMPDIR=" + std::string(folder) : "/tmp";
}

std::FILE* createUnnamedIn(const std::string& folder) {
#ifdef O_TMPFILE
  int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  return streamOfDescriptor(fd, "wb");
#else
  static_cast<void>(folder);
  errno = EOPNOTSUPP;
  return nullptr;
#endif
}

bool linkUnnamed(std::FILE* f, const char* path) {
  // Through /proc any user may link the file; AT_EMPTY_PATH needs a
  // privilege, and serves where /proc is not mounted.
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", ::fileno(f));
  if (::linkat(AT_FDCWD, self, AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0) return true;
  if (errno == EEXIST) return false;
#ifdef AT_EMPTY_PATH
  return ::linkat(::fileno(f), "", AT_FDCWD, path, AT_EMPTY_PATH) == 0;
#else
  return false;
#endif
}

std::FILE* openForOverwrite(const char* path) {
  int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  // "w" on a descriptor does not truncate.
  return streamOfDescriptor(fd, "wb");
}

bool truncateFile(std::FILE* f, std::uint64_t size) {
  return ::ftruncate(::fileno(f), static_cast<off_t>(size)) == 0;
}

std::FILE* unnamedTempFile() {
  const std::string folder = temporaryPath();
#ifdef O_TMPFILE
  // Nameless from the start where the file system allows it.
  int unnamed = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (unnamed >= 0) return streamOfDescriptor(unnamed, "w+b");
  if (errno == ENOENT || errno == ENOTDIR || errno == EACCES) return nullptr;
#endif
  std::string pattern = folder + "/.quillon.XXXXXX";
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) return nullptr;
  // Removed as soon as it is made: nothing is left however the run ends.
  ::unlink(pattern.c_str());
  std::FILE* f = ::fdopen(fd, "w+b");
  if (!f) {
    int error = errno;
    ::close(fd);
    errno = error;
  }
  return f;
}

bool kindOfPath(const char* path, FileKind& kind) {
  struct stat st;
  if (::stat(path, &st) == 0) {
    kind = kindOf(st);
    return true;
  }
  kind = FileKind::missing;
  return errno == ENOENT;
}

bool kindOfStream(std::FILE* f, FileKind& kind) {
  struct stat st;
  if (::fstat(::fileno(f), &st) != 0) return false;
  kind = kindOf(st);
  return true;
}

bool mayWrite(const char* path) { return ::access(path, W_OK) == 0; }

std::string resolveLinks(const std::string& given) {
  std::string path = given;
  for (int hops = 0; hops < 40; ++hops) {
    char target[4096];
    ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    if (n < 0) break;
    target[n] = '\0';
    path = target[0] == '/' ? std::string(target) : path.substr(0, fileNameStart(path)) + target;
  }
  return path;
}

std::size_t fileNameStart(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

bool seek(std::FILE* f, std::uint64_t offset) {
  return ::fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool seekToEnd(std::FILE* f) { return ::fseeko(f, 0, SEEK_END) == 0; }

bool tell(std::FILE* f, std::uint64_t& offset) {
  off_t at = ::ftello(f);
  if (at < 0) return false;
  offset = static_cast<std::uint64_t>(at);
  return true;
}

bool identify(const char* path, FileId& id) {
  struct stat st;
  if (::stat(path, &st) != 0) return false;
  id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return true;
}

bool identifyStandard(int stream, FileId& id) {
  if (standardStreamClosed(stream)) {
    errno = EBADF;
    return false;
  }
  struct stat st;
  if (::fstat(stream == 0 ? STDIN_FILENO : STDOUT_FILENO, &st) != 0) return false;
  id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return true;
}

void keepPermissions(std::FILE* replacement, const char* original) {
  struct stat st;
  if (::stat(original, &st) != 0) return;
  // A truncated file keeps its permissions, owner and group; so does a
  // replaced one, as far as the user may. Only a privileged user may give
  // a file away: anyone else keeps the file and gives it the old group
  // (one the user belongs to), so that the group's members keep their
  // access. The mode comes last, as a change of owner may clear bits.
  int fd = ::fileno(replacement);
  if (::fchown(fd, st.st_uid, st.st_gid) != 0 &&
      ::fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0) {
    // Not a member of the group either: the file has the user's own.
  }
  ::fchmod(fd, st.st_mode & 0777);
}

bool syncToDisk(std::FILE* f) { return ::fdatasync(::fileno(f)) == 0; }

bool replaceFile(const char* from, const char* to) { return std::rename(from, to) == 0; }

void syncFolderOf(const char* path) {
  std::string p = path;
  std::size_t start = fileNameStart(p);
  std::string folder = start == 0 ? std::string(".") : p.substr(0, start);
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

bool removeFile(const char* path) { return ::unlink(path) == 0; }

void removeOnInterrupt(const char* path) {
  std::size_t n = std::strlen(path);
  if (n >= sizeof pendingRemoval) return;
  std::memcpy(pendingRemoval, path, n + 1);
  pendingRemovalSet.store(true);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, removeAndDie);
}

void keepOnInterrupt() { pendingRemovalSet.store(false); }

std::uint64_t processSeed() { return static_cast<std::uint64_t>(::getpid()); }

unsigned usableCores() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  return std::thread::hardware_concurrency();
}

}  // namespace quillon::platform
