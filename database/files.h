// File handling shared by both runs: inputs opened with a large buffer, and
// outputs written beside their target and put in place only when complete,
// so that a failed run leaves an existing file as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace quillon {

// Stream buffer of each file: large enough that a record costs no system
// call of its own, small enough to keep memory flat.
inline constexpr std::size_t kStreamBufferSize = 1 << 16;

struct InputFile {
  std::FILE* stream = nullptr;
  std::uint64_t size = 0;                // found by seeking to the end
  std::unique_ptr<char[]> streamBuffer;  // outlives the stream

  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();
};

// Opens path for binary reading and finds its size. False when it cannot
// be opened, is a folder, or cannot be sized (a pipe).
bool openInput(const char* path, InputFile& in);

// Reads up to n bytes; false on a read error (end of file is not one).
bool readBytes(InputFile& in, std::uint8_t* into, std::size_t n, std::size_t& got);

// Whether both paths exist and name one file, however they are spelled.
bool sameFile(const char* a, const char* b);

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();  // abandons the file unless it was committed

  // A regular file (or a path not there yet) is written as a temporary file
  // in the same folder; anything else (a device such as /dev/null) in place.
  // A symbolic link is followed: the file it points to is the one replaced.
  bool open(const char* path);
  std::FILE* stream() const { return stream_; }

  // Flushes and closes the file and renames it over the target. False when
  // any of that failed; the temporary file is then gone and the target as
  // it was. errorText() says why.
  bool commit();
  // Closes and removes the temporary file; the target stays as it was.
  void abandon();

  const char* errorText() const;

 private:
  std::string target_;
  std::string temp_;  // empty when writing in place
  std::FILE* stream_ = nullptr;
  std::unique_ptr<char[]> streamBuffer_;  // outlives the stream
  int error_ = 0;
};

}  // namespace quillon
