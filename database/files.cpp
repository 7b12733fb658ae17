#include "database/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>

namespace quillon {

namespace {

// The temporary file being written, for the signal handler: a run stopped
// by Ctrl-C or a kill leaves no half-written file behind.
char pendingTemp[4096];
std::atomic<bool> pendingTempSet{false};

extern "C" void removeTempAndDie(int sig) {
  if (pendingTempSet.load()) ::unlink(pendingTemp);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void watchTemp(const std::string& path) {
  if (path.size() >= sizeof pendingTemp) return;
  std::memcpy(pendingTemp, path.c_str(), path.size() + 1);
  pendingTempSet.store(true);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(sig, removeTempAndDie);
}

void unwatchTemp() { pendingTempSet.store(false); }

// The C library sizes a buffer it allocates itself by the file's block
// size (4 KiB), whatever setvbuf asks; a buffer of our own is used as given.
// Without one the stream keeps the library's.
std::unique_ptr<char[]> bufferStream(std::FILE* f) {
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kStreamBufferSize]);
  if (buffer) std::setvbuf(f, buffer.get(), _IOFBF, kStreamBufferSize);
  return buffer;
}

// Follows a chain of symbolic links to the path that names the file itself
// (which need not exist yet).
std::string resolveLinks(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    char target[4096];
    ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    if (n < 0) break;
    target[n] = '\0';
    if (target[0] == '/') {
      path = target;
    } else {
      std::size_t slash = path.rfind('/');
      path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + target;
    }
  }
  return path;
}

std::string folderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

// ".name.XXXXXXXX.tmp" in the target's folder; hidden, so a file left by a
// killed run is not taken for output.
std::string tempNameFor(const std::string& target, std::mt19937_64& random) {
  std::size_t slash = target.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  if (base.size() > 200) base.resize(200);
  char tag[32];
  std::snprintf(tag, sizeof tag, ".%016llx.tmp", static_cast<unsigned long long>(random()));
  return folder + "." + base + tag;
}

// An unnamed file in the temporary folder: removed as soon as it is made,
// so that nothing is left behind however the run ends.
std::FILE* unnamedTempFile(int& error) {
  const char* folder = std::getenv("TMPDIR");
  std::string pattern = std::string(folder && *folder ? folder : "/tmp") + "/.quillon.XXXXXX";
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) {
    error = errno;
    return nullptr;
  }
  ::unlink(pattern.c_str());
  std::FILE* f = ::fdopen(fd, "w+b");
  if (!f) {
    error = errno;
    ::close(fd);
  }
  return f;
}

// The file a path names, "-" being the standard stream of the role.
bool identify(const char* path, int standardFd, struct stat& st) {
  return isStandardStream(path) ? ::fstat(standardFd, &st) == 0 : ::stat(path, &st) == 0;
}

bool sameIdentity(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

bool isStandardStream(const char* path) { return std::strcmp(path, kStandardStream) == 0; }

const char* reasonText(int error) { return std::strerror(error ? error : EIO); }

InputFile::~InputFile() {
  if (stream_ && ownsStream_) std::fclose(stream_);
}

bool InputFile::open(const char* path, std::uint64_t limit) {
  std::FILE* f = isStandardStream(path) ? stdin : std::fopen(path, "rb");
  if (!f) {
    error_ = errno;
    return false;
  }
  stream_ = f;
  ownsStream_ = f != stdin;
  struct stat st;
  if (::fstat(::fileno(f), &st) != 0) {
    error_ = errno;
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    error_ = EISDIR;
    return false;
  }
  streamBuffer_ = bufferStream(f);
  if (S_ISREG(st.st_mode)) {
    // Standard input redirected from a file may start anywhere in it.
    off_t start = ::ftello(f);
    if (start >= 0 && ::fseeko(f, 0, SEEK_END) == 0) {
      off_t end = ::ftello(f);
      if (end >= start && ::fseeko(f, start, SEEK_SET) == 0) {
        base_ = static_cast<std::uint64_t>(start);
        size_ = static_cast<std::uint64_t>(end - start);
        return true;
      }
    }
  }
  // Not a file that can be sized: read it to its end, or one byte past
  // the limit, which is enough to refuse it.
  std::size_t got = 0;
  do {
    if (whole_.size() > limit) break;
    std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>(kStreamBufferSize, limit + 1 - whole_.size()));
    std::size_t at = whole_.size();
    try {
      whole_.resize(at + want);
    } catch (const std::bad_alloc&) {
      error_ = ENOMEM;
      return false;
    }
    got = std::fread(whole_.data() + at, 1, want, f);
    whole_.resize(at + got);
  } while (got != 0);
  if (std::ferror(f)) {
    error_ = errno;
    return false;
  }
  if (ownsStream_) std::fclose(f);
  stream_ = nullptr;
  size_ = whole_.size();
  return true;
}

bool InputFile::seek(std::uint64_t offset) {
  if (stream_ && ::fseeko(stream_, static_cast<off_t>(base_ + offset), SEEK_SET) != 0) {
    error_ = errno;
    return false;
  }
  position_ = offset;
  return true;
}

bool InputFile::read(std::uint8_t* into, std::size_t n, std::size_t& got) {
  got = 0;
  if (n == 0) return true;
  if (stream_) {
    got = std::fread(into, 1, n, stream_);
    if (std::ferror(stream_)) {
      error_ = errno;
      return false;
    }
  } else if (position_ < whole_.size()) {
    got = static_cast<std::size_t>(std::min<std::uint64_t>(n, whole_.size() - position_));
    std::memcpy(into, whole_.data() + position_, got);
  }
  position_ += got;
  return true;
}

int InputFile::peek() {
  if (!stream_) return position_ < whole_.size() ? whole_[position_] : -1;
  int c = std::getc(stream_);
  if (c == EOF) return -1;
  std::ungetc(c, stream_);
  return c;
}

bool InputFile::readAt(std::uint64_t offset, std::uint8_t* into, std::size_t n, std::size_t& got) {
  // A seek empties the stream's buffer: records read in order need none.
  got = 0;
  if (offset != position_ && !seek(offset)) return false;
  return read(into, n, got);
}

bool sameFile(const char* input, const char* output) {
  struct stat a;
  struct stat b;
  return identify(input, STDIN_FILENO, a) && identify(output, STDOUT_FILENO, b) &&
         sameIdentity(a, b);
}

bool isStandardOutput(const char* output) {
  if (isStandardStream(output)) return true;
  struct stat a;
  struct stat b;
  return ::fstat(STDOUT_FILENO, &a) == 0 && ::stat(output, &b) == 0 && sameIdentity(a, b);
}

OutputFile::~OutputFile() { abandon(); }

bool OutputFile::open(const char* path, Access access) {
  struct stat st;
  const bool standard = isStandardStream(path);
  // Pipes and devices, /dev/stdout among them, are written as they are:
  // they cannot be replaced, and their links lead nowhere a file can go.
  if (standard || (::stat(path, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))) {
    direct_ = standard ? stdout : std::fopen(path, "wb");
    if (!direct_) {
      error_ = errno;
      return false;
    }
    directIsStdout_ = standard;
    if (standard) {
      // Standard output is flushed at exit, after this object is gone, so
      // its buffer must live as long as the process.
      static char stdoutBuffer[kStreamBufferSize];
      std::setvbuf(stdout, stdoutBuffer, _IOFBF, sizeof stdoutBuffer);
    } else {
      directBuffer_ = bufferStream(direct_);
    }
    if (access == Access::append) {
      stream_ = direct_;
      return true;
    }
    // The reader of a pipe must never see the placeholder record list.
    stream_ = unnamedTempFile(error_);
    if (!stream_) return false;
    streamBuffer_ = bufferStream(stream_);
    return true;
  }
  target_ = resolveLinks(path);
  bool exists = ::stat(target_.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) {
    // A loop of links, a path through a file, a folder we may not search:
    // a plain create fails on these, and so does the run.
    error_ = errno;
    return false;
  }
  if (exists && S_ISDIR(st.st_mode)) {
    error_ = EISDIR;
    return false;
  }
  if (exists && ::access(target_.c_str(), W_OK) != 0) {
    // Replacing would succeed where truncating would not; refuse the same way.
    error_ = errno;
    return false;
  }
  return openReplacement(target_, exists, st.st_mode, st.st_uid, st.st_gid);
}

bool OutputFile::openReplacement(const std::string& target, bool exists, unsigned mode,
                                 unsigned uid, unsigned gid) {
  std::mt19937_64 random(std::random_device{}() ^ static_cast<unsigned long long>(::getpid()));
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp_ = tempNameFor(target, random);
    // 0666 less the umask: the permissions a plain create gives.
    fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    error_ = errno;
    temp_.clear();
    return false;
  }
  if (exists) {
    // A truncated file keeps its permissions and owner; so does a replaced one.
    ::fchmod(fd, mode & 0777);
    if (::fchown(fd, uid, gid) != 0) {
      // Only a privileged user may give a file away; the file stays the user's own.
    }
  }
  watchTemp(temp_);
  stream_ = ::fdopen(fd, "wb");
  if (!stream_) {
    error_ = errno;
    ::close(fd);
    abandon();
    return false;
  }
  streamBuffer_ = bufferStream(stream_);
  return true;
}

bool OutputFile::copyGathered() {
  if (std::fflush(stream_) != 0 || ::fseeko(stream_, 0, SEEK_SET) != 0) return false;
  char chunk[1 << 14];
  for (;;) {
    std::size_t got = std::fread(chunk, 1, sizeof chunk, stream_);
    if (got == 0) return !std::ferror(stream_);
    if (std::fwrite(chunk, 1, got, direct_) != got) return false;
  }
}

bool OutputFile::commit() {
  if (!stream_) return false;
  bool ok = true;
  if (direct_) {
    if (stream_ != direct_) ok = copyGathered();
    ok = ok && std::fflush(direct_) == 0 && !std::ferror(direct_);
  } else {
    // The data must be on the disk before the new name points at it, or a
    // power cut can leave the name on an empty file and the old one gone.
    ok = std::fflush(stream_) == 0 && !std::ferror(stream_) && ::fdatasync(::fileno(stream_)) == 0;
  }
  if (!ok) error_ = errno;
  if (stream_ != direct_ && std::fclose(stream_) != 0 && ok) {
    ok = false;
    error_ = errno;
  }
  stream_ = nullptr;
  if (direct_ && !directIsStdout_ && std::fclose(direct_) != 0 && ok) {
    ok = false;
    error_ = errno;
  }
  direct_ = nullptr;
  if (ok && !temp_.empty()) {
    if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
      ok = false;
      error_ = errno;
    } else {
      temp_.clear();
      unwatchTemp();
      // The rename itself reaches the disk with the folder. The new file is
      // in place by now, so a folder that cannot be synced fails nothing.
      int folder = ::open(folderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
      }
    }
  }
  if (!ok) abandon();
  return ok;
}

void OutputFile::abandon() {
  if (stream_ && stream_ != direct_) std::fclose(stream_);
  stream_ = nullptr;
  if (direct_ && !directIsStdout_) std::fclose(direct_);
  direct_ = nullptr;
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    temp_.clear();
    unwatchTemp();
  }
}

}  // namespace quillon
