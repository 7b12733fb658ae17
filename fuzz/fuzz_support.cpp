/*
 * Gives fuzz targets a way to stop on a finding, a muted standard output and whole-file access
 * inside a private scratch folder. The folder is made on first use, and path building, listing and
 * exit clean-up all share the one variable holding its path. A scratch file that cannot be created
 * or fully written ends in the same abort as a finding.
 */
#include "fuzz_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

namespace quillon::fuzz {

namespace {

std::string folder;

void removeScratch() {
  // rmdir takes only an empty folder, so the files go first.
  for (const std::string& name : scratchEntries()) ::unlink((folder + "/" + name).c_str());
  ::rmdir(folder.c_str());
}

}  // namespace

void fail(const char* what) {
  std::fprintf(stderr, "finding: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

void silenceStandardOutput() {
  static bool done = false;
  if (done) return;
  done = true;
  // Text still buffered goes to the old destination; after dup2 it would be lost.
  std::fflush(stdout);
#ifdef _WIN32
  int fd = ::open("NUL", O_WRONLY);
#else
  int fd = ::open("/dev/null", O_WRONLY);
#endif
  check(fd >= 0 && ::dup2(fd, STDOUT_FILENO) >= 0, "cannot point standard output at /dev/null");
  ::close(fd);
}

const std::string& scratchFolder() {
  if (folder.empty()) {
#ifdef _WIN32
    // No mkdtemp: a new folder of a random name in the temporary folder.
    std::random_device random;
    for (int attempt = 0; attempt < 100 && folder.empty(); ++attempt) {
      std::filesystem::path p =
          std::filesystem::temp_directory_path() / ("quillon-fuzz-" + std::to_string(random()));
      std::error_code ec;
      if (std::filesystem::create_directory(p, ec)) folder = p.string();
    }
    check(!folder.empty(), "cannot make a scratch folder");
#else
    char pattern[] = "/tmp/quillon-fuzz-XXXXXX";
    check(::mkdtemp(pattern) != nullptr, "cannot make a scratch folder");
    folder = pattern;
#endif
    // Registered once, when the folder is made. abort() runs no exit handlers, so after a finding
    // the folder and its files stay.
    std::atexit(removeScratch);
  }
  return folder;
}

std::string scratchPath(const char* name) { return scratchFolder() + "/" + name; }

void writeWholeFile(const std::string& path, const std::uint8_t* data, std::size_t n) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  check(f != nullptr, "cannot create a scratch file");
  bool ok = n == 0 || std::fwrite(data, 1, n, f) == n;
  // fclose stands first so that it runs even after a short write; it also reports errors from the
  // final flush.
  ok = std::fclose(f) == 0 && ok;
  check(ok, "cannot write a scratch file");
}

bool readWholeFile(const std::string& path, Bytes& into) {
  into.clear();
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::uint8_t chunk[1 << 16];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0)
    into.insert(into.end(), chunk, chunk + got);
  // fread returns 0 at the end and on an error alike; only the stream, while still open, can tell
  // them apart.
  bool ok = !std::ferror(f);
  std::fclose(f);
  check(ok, "cannot read a scratch file");
  return true;
}

bool exists(const std::string& path) {
  std::error_code ec;
  // The link itself is looked at, so a dangling symbolic link counts as existing.
  return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;
}

void removeFile(const std::string& path) { ::unlink(path.c_str()); }

std::vector<std::string> scratchEntries() {
  std::vector<std::string> names;
  DIR* d = ::opendir(scratchFolder().c_str());
  if (!d) return names;
  while (const dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(d);
  return names;
}

}  // namespace quillon::fuzz
