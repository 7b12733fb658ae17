#include "database/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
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
std::unique_ptr<char[]> bufferStream(std::FILE* f) {
  auto buffer = std::make_unique_for_overwrite<char[]>(kStreamBufferSize);
  std::setvbuf(f, buffer.get(), _IOFBF, kStreamBufferSize);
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

}  // namespace

InputFile::~InputFile() {
  if (stream) std::fclose(stream);
}

bool openInput(const char* path, InputFile& in) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  struct stat st;
  if (::fstat(::fileno(f), &st) != 0 || S_ISDIR(st.st_mode)) {
    std::fclose(f);
    return false;
  }
  in.streamBuffer = bufferStream(f);
  if (::fseeko(f, 0, SEEK_END) != 0) {
    std::fclose(f);
    return false;
  }
  off_t size = ::ftello(f);
  if (size < 0 || ::fseeko(f, 0, SEEK_SET) != 0) {
    std::fclose(f);
    return false;
  }
  in.stream = f;
  in.size = static_cast<std::uint64_t>(size);
  return true;
}

bool readBytes(InputFile& in, std::uint8_t* into, std::size_t n, std::size_t& got) {
  got = n == 0 ? 0 : std::fread(into, 1, n, in.stream);
  return !std::ferror(in.stream);
}

bool sameFile(const char* a, const char* b) {
  struct stat sa;
  struct stat sb;
  if (::stat(a, &sa) != 0 || ::stat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

OutputFile::~OutputFile() { abandon(); }

bool OutputFile::open(const char* path) {
  target_ = resolveLinks(path);
  struct stat st;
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
  if (exists && !S_ISREG(st.st_mode)) {
    // Devices and pipes cannot be replaced; write them as a plain run would.
    stream_ = std::fopen(target_.c_str(), "wb");
    if (!stream_) {
      error_ = errno;
      return false;
    }
    streamBuffer_ = bufferStream(stream_);
    return true;
  }
  if (exists && ::access(target_.c_str(), W_OK) != 0) {
    // Replacing would succeed where truncating would not; refuse the same way.
    error_ = errno;
    return false;
  }
  std::mt19937_64 random(std::random_device{}() ^ static_cast<unsigned long long>(::getpid()));
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp_ = tempNameFor(target_, random);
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
    ::fchmod(fd, st.st_mode & 0777);
    if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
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

bool OutputFile::commit() {
  if (!stream_) return false;
  bool ok = std::fflush(stream_) == 0 && !std::ferror(stream_);
  if (!ok) error_ = errno;
  if (std::fclose(stream_) != 0 && ok) {
    ok = false;
    error_ = errno;
  }
  stream_ = nullptr;
  if (ok && !temp_.empty()) {
    if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
      ok = false;
      error_ = errno;
    } else {
      temp_.clear();
      unwatchTemp();
    }
  }
  if (!ok) abandon();
  return ok;
}

void OutputFile::abandon() {
  if (stream_) {
    std::fclose(stream_);
    stream_ = nullptr;
  }
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    temp_.clear();
    unwatchTemp();
  }
}

const char* OutputFile::errorText() const { return std::strerror(error_ ? error_ : EIO); }

}  // namespace quillon
