#include "io/files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <random>

#include "io/platform.h"

namespace quillon {

namespace {

// The temporary file being written: a run stopped by Ctrl-C or a kill
// leaves no half-written file behind.
void watchTemp(const std::string& path) { platform::removeOnInterrupt(path.c_str()); }

void unwatchTemp() { platform::keepOnInterrupt(); }

// The C library sizes a buffer it allocates itself by the file's block
// size (4 KiB), whatever setvbuf asks; a buffer of our own is used as given.
// Without one the stream keeps the library's.
std::unique_ptr<char[]> bufferStream(std::FILE* f) {
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kStreamBufferSize]);
  if (buffer) std::setvbuf(f, buffer.get(), _IOFBF, kStreamBufferSize);
  return buffer;
}

// ".name.XXXXXXXX.tmp" in the target's folder; hidden, so a file left by a
// killed run is not taken for output.
std::string tempNameFor(const std::string& target, std::mt19937_64& random) {
  const std::size_t start = platform::fileNameStart(target);
  std::string folder = target.substr(0, start);
  std::string base = target.substr(start);
  // Short enough for any file system's name limit with the tag, cut on a
  // character boundary: half a UTF-8 sequence is no name on Windows.
  if (base.size() > 200) {
    std::size_t cut = 200;
    while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
    base.resize(cut);
  }
  char tag[32];
  std::snprintf(tag, sizeof tag, ".%016llx.tmp", static_cast<unsigned long long>(random()));
  return folder + "." + base + tag;
}

// An unnamed file in the temporary folder, gone however the run ends.
std::FILE* unnamedTempFile(int& error) {
  std::FILE* f = platform::unnamedTempFile();
  if (!f) error = errno;
  return f;
}

// The file a path names, "-" being the standard stream of the role
// (0 input, 1 output).
bool identify(const char* path, int standard, platform::FileId& id) {
  return isStandardStream(path) ? platform::identifyStandard(standard, id)
                                : platform::identify(path, id);
}

}  // namespace

bool isStandardStream(const char* path) { return std::strcmp(path, kStandardStream) == 0; }

const char* reasonText(int error) { return std::strerror(error ? error : EIO); }

InputFile::~InputFile() {
  if (stream_ && ownsStream_) std::fclose(stream_);
}

bool InputFile::open(const char* path, std::uint64_t limit, std::size_t headSize, HeadCheck check) {
  if (isStandardStream(path) ? platform::standardStreamClosed(0)
                             : platform::leadsToClosedStandardStream(path)) {
    error_ = EBADF;
    return false;
  }
  std::FILE* f = isStandardStream(path) ? stdin : platform::openFile(path, "rb");
  if (!f) {
    error_ = errno;
    return false;
  }
  stream_ = f;
  ownsStream_ = f != stdin;
  if (f == stdin) platform::binaryMode(stdin);
  platform::FileKind kind;
  if (!platform::kindOfStream(f, kind)) {
    error_ = errno;
    return false;
  }
  if (kind == platform::FileKind::folder) {
    error_ = EISDIR;
    return false;
  }
  streamBuffer_ = bufferStream(f);
  if (kind == platform::FileKind::regular) {
    // Standard input redirected from a file may start anywhere in it.
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    if (platform::tell(f, start) && platform::seekToEnd(f) && platform::tell(f, end) &&
        end >= start && platform::seek(f, start)) {
      base_ = start;
      size_ = end - start;
      return true;
    }
  }
  return spool(f, limit, headSize, check);
}

bool InputFile::spool(std::FILE* f, std::uint64_t limit, std::size_t headSize, HeadCheck check) {
  int error = 0;
  std::FILE* copy = unnamedTempFile(error);
  if (!copy) {
    error_ = error;
    temporaryFault_ = TemporaryFault::create;
    return false;
  }
  std::unique_ptr<char[]> copyBuffer = bufferStream(copy);
  // Not a file that can be sized: read it to its end, or one byte past
  // the limit, which is enough to refuse it. The head comes first, alone,
  // so that an input that is not what the run reads is refused at once.
  std::vector<std::uint8_t> chunk(std::max<std::size_t>(kStreamBufferSize, headSize));
  std::uint64_t total = 0;
  bool checked = check == nullptr;
  for (;;) {
    std::size_t want = checked ? chunk.size() : headSize;
    want = static_cast<std::size_t>(std::min<std::uint64_t>(want, limit + 1 - total));
    const std::size_t got = want == 0 ? 0 : std::fread(chunk.data(), 1, want, f);
    if (got != 0 && std::fwrite(chunk.data(), 1, got, copy) != got) {
      error_ = errno;
      temporaryFault_ = TemporaryFault::write;
      std::fclose(copy);
      return false;
    }
    total += got;
    if (!checked && got == want) {
      checked = true;
      if (!check(chunk.data())) break;
      continue;
    }
    if (got < want || total > limit) break;
  }
  if (std::ferror(f)) {
    error_ = errno;
    std::fclose(copy);
    return false;
  }
  if (std::fflush(copy) != 0 || !platform::seek(copy, 0)) {
    error_ = errno;
    temporaryFault_ = TemporaryFault::write;
    std::fclose(copy);
    return false;
  }
  if (ownsStream_) std::fclose(f);
  stream_ = copy;
  ownsStream_ = true;
  streamBuffer_ = std::move(copyBuffer);
  spooled_ = true;
  base_ = 0;
  size_ = total;
  return true;
}

bool InputFile::replaceWith(const std::string& bytes) {
  int error = 0;
  std::FILE* copy = unnamedTempFile(error);
  if (!copy) {
    error_ = error;
    temporaryFault_ = TemporaryFault::create;
    return false;
  }
  std::unique_ptr<char[]> copyBuffer = bufferStream(copy);
  if (std::fwrite(bytes.data(), 1, bytes.size(), copy) != bytes.size() || std::fflush(copy) != 0 ||
      !platform::seek(copy, 0)) {
    error_ = errno;
    temporaryFault_ = TemporaryFault::write;
    std::fclose(copy);
    return false;
  }
  if (ownsStream_ && stream_) std::fclose(stream_);
  stream_ = copy;
  ownsStream_ = true;
  streamBuffer_ = std::move(copyBuffer);
  spooled_ = false;
  base_ = 0;
  position_ = 0;
  size_ = bytes.size();
  return true;
}

bool InputFile::seek(std::uint64_t offset) {
  if (stream_ && !platform::seek(stream_, base_ + offset)) {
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
  }
  position_ += got;
  return true;
}

int InputFile::peek() {
  if (!stream_) return -1;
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
  platform::FileId a;
  platform::FileId b;
  return identify(input, 0, a) && identify(output, 1, b) && a == b;
}

bool isStandardOutput(const char* output) {
  if (isStandardStream(output)) return true;
  // Closed, it still is where the data was meant to go.
  if (platform::standardStreamClosed(1) && platform::leadsToClosedStandardStream(output)) {
    return true;
  }
  platform::FileId a;
  platform::FileId b;
  return platform::identifyStandard(1, a) && platform::identify(output, b) && a == b;
}

OutputFile::~OutputFile() { abandon(); }

bool OutputFile::open(const char* path, Access access) {
  platform::FileKind kind;
  const bool standard = isStandardStream(path);
  if (standard ? platform::standardStreamClosed(1) : platform::leadsToClosedStandardStream(path)) {
    error_ = EBADF;
    return false;
  }
  // Pipes and devices, /dev/stdout among them, are written as they are:
  // they cannot be replaced, and their links lead nowhere a file can go.
  if (standard || (platform::kindOfPath(path, kind) && kind == platform::FileKind::other)) {
    direct_ = standard ? stdout : platform::openFile(path, "wb");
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
      platform::binaryMode(stdout);
    } else {
      directBuffer_ = bufferStream(direct_);
    }
    if (access == Access::append) {
      stream_ = direct_;
      return true;
    }
    // The reader of a pipe must never see the placeholder record list.
    return gatherInTemporaryFolder();
  }
  target_ = platform::resolveLinks(path);
  if (!platform::kindOfPath(target_.c_str(), kind)) {
    // A loop of links, a path through a file, a folder we may not search:
    // a plain create fails on these, and so does the run.
    error_ = errno;
    return false;
  }
  const bool exists = kind != platform::FileKind::missing;
  if (kind == platform::FileKind::folder) {
    error_ = EISDIR;
    return false;
  }
  if (exists && !platform::mayWrite(target_.c_str())) {
    // Replacing would succeed where truncating would not; refuse the same way.
    error_ = errno;
    return false;
  }
  return openReplacement(target_, exists);
}

bool OutputFile::gatherInTemporaryFolder() {
  stream_ = unnamedTempFile(error_);
  if (!stream_) {
    temporaryFault_ = TemporaryFault::create;
    return false;
  }
  streamBuffer_ = bufferStream(stream_);
  return true;
}

bool OutputFile::openReplacement(const std::string& target, bool exists) {
  targetExists_ = exists;
  const std::size_t start = platform::fileNameStart(target);
  std::FILE* f = platform::createUnnamedIn(start == 0 ? std::string(".") : target.substr(0, start));
  unnamed_ = f != nullptr;
  std::mt19937_64 random(std::random_device{}() ^ platform::processSeed());
  for (int attempt = 0; attempt < 100 && !f; ++attempt) {
    temp_ = tempNameFor(target, random);
    f = platform::createNewFile(temp_.c_str());
    if (!f && errno != EEXIST) break;
  }
  if (!f) {
    error_ = errno;
    temp_.clear();
    // A folder where the user may make no file, holding a file the user
    // may write: the file is written over in place.
    if (exists && (error_ == EACCES || error_ == EPERM)) return openInPlace(target);
    return false;
  }
  if (exists) platform::keepPermissions(f, target.c_str());
  if (!temp_.empty()) watchTemp(temp_);
  stream_ = f;
  streamBuffer_ = bufferStream(stream_);
  return true;
}

bool OutputFile::openInPlace(const std::string& target) {
  direct_ = platform::openForOverwrite(target.c_str());
  if (!direct_) {
    error_ = errno;
    return false;
  }
  directBuffer_ = bufferStream(direct_);
  inPlace_ = true;
  return gatherInTemporaryFolder();
}

bool OutputFile::copyGathered(std::uint64_t& copied) {
  copied = 0;
  if (std::fflush(stream_) != 0 || !platform::seek(stream_, 0)) return false;
  char chunk[1 << 14];
  for (;;) {
    std::size_t got = std::fread(chunk, 1, sizeof chunk, stream_);
    if (got == 0) return !std::ferror(stream_);
    if (std::fwrite(chunk, 1, got, direct_) != got) return false;
    copied += got;
  }
}

// The nameless file gets its name: the target's when there is none yet,
// else a hidden name beside it that the rename then moves over the target
// (a link cannot replace a file).
bool OutputFile::linkIntoPlace() {
  if (!targetExists_) {
    if (platform::linkUnnamed(stream_, target_.c_str())) return true;
    if (errno != EEXIST) return false;
  }
  std::mt19937_64 random(std::random_device{}() ^ platform::processSeed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Named before the link: once the file has the name, nothing may fail
    // (an allocation) before the run knows to remove it.
    temp_ = tempNameFor(target_, random);
    if (platform::linkUnnamed(stream_, temp_.c_str())) {
      watchTemp(temp_);
      return true;
    }
    temp_.clear();
    if (errno != EEXIST) return false;
  }
  return false;
}

bool OutputFile::commit() {
  if (!stream_) return false;
  bool ok = true;
  if (direct_) {
    std::uint64_t copied = 0;
    if (stream_ != direct_) ok = copyGathered(copied);
    // Written over in place: the old bytes past the new end go, and the
    // new ones reach the disk.
    if (inPlace_) {
      ok = ok && std::fflush(direct_) == 0 && platform::truncateFile(direct_, copied) &&
           platform::syncToDisk(direct_);
    }
    ok = ok && std::fflush(direct_) == 0 && !std::ferror(direct_);
  } else {
    // The data must be on the disk before the new name points at it, or a
    // power cut can leave the name on an empty file and the old one gone.
    ok = std::fflush(stream_) == 0 && !std::ferror(stream_) && platform::syncToDisk(stream_);
    if (ok && unnamed_) ok = linkIntoPlace();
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
  if (ok && unnamed_ && temp_.empty()) {
    // Linked under the target's own name.
    platform::syncFolderOf(target_.c_str());
  } else if (ok && !temp_.empty()) {
    if (!platform::replaceFile(temp_.c_str(), target_.c_str())) {
      ok = false;
      error_ = errno;
    } else {
      temp_.clear();
      unwatchTemp();
      // The rename itself reaches the disk with the folder. The new file is
      // in place by now, so a folder that cannot be synced fails nothing.
      platform::syncFolderOf(target_.c_str());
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
    platform::removeFile(temp_.c_str());
    temp_.clear();
    unwatchTemp();
  }
}

std::string temporaryFolder() { return platform::temporaryFolder(); }

}  // namespace quillon
