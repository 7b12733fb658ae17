// File handling shared by both runs. An input is a regular file, read
// through a stream and sized by seeking, or anything else (a pipe, a FIFO,
// a terminal, standard input) read to its end into an unnamed temporary
// file first, so that memory stays flat whatever its size. An output is
// written beside its target and put in place only when complete and on
// the disk, so that a failed run or a power cut leaves an existing file as
// it was; a target that cannot be replaced (a pipe, a device, standard
// output) receives the bytes as they come, or, where the run must go back
// and patch them, only once they are complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace quillon {

// Stream buffer of each file: large enough that a record costs no system
// call of its own, small enough to keep memory flat.
inline constexpr std::size_t kStreamBufferSize = 1 << 16;

// What failed in the temporary folder (temporaryFolder()), if anything:
// the file could not be made, or not be written.
enum class TemporaryFault { none, create, write };

// The path that names standard input or output, by role.
inline constexpr const char* kStandardStream = "-";
bool isStandardStream(const char* path);

class InputFile {
 public:
  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // Whether the first bytes of an input that cannot be sized are worth
  // reading on for.
  using HeadCheck = bool (*)(const std::uint8_t* head);

  // Opens path ("-": standard input) for binary reading. An input that
  // cannot be sized is read whole into an unnamed temporary file, up to
  // limit + 1 bytes; more than limit bytes leave the rest unread and
  // size() at limit + 1. Given a check, it is asked as soon as headSize
  // bytes have arrived; when it says no, nothing more is read, and the
  // input is what arrived. False when it cannot be opened, is a folder, or
  // cannot be read, or the temporary file cannot be made or written;
  // error() says why.
  bool open(const char* path, std::uint64_t limit, std::size_t headSize = 0,
            HeadCheck check = nullptr);

  std::uint64_t size() const { return size_; }
  // Whether the input was read whole because it could not be sized.
  bool readWhole() const { return spooled_; }
  int error() const { return error_; }
  // Whether the failure was that of the temporary file, not of the input.
  TemporaryFault temporaryFault() const { return temporaryFault_; }

  // Reads up to n bytes from the current position; false on a read error
  // (the end of the input is not one).
  bool read(std::uint8_t* into, std::size_t n, std::size_t& got);
  // Reads up to n bytes at offset, and goes on from there.
  bool readAt(std::uint64_t offset, std::uint8_t* into, std::size_t n, std::size_t& got);
  // The next byte without reading it, or -1 at the end (or on an error,
  // which the next read reports).
  int peek();
  // Back to the start, for a second pass over the input.
  bool rewind() { return seek(0); }
  // The input becomes bytes (a book's text read out of its markup), held
  // in an unnamed temporary file as a spooled input is. False when that
  // file cannot be made or written (temporaryFault() says which).
  bool replaceWith(const std::string& bytes);

 private:
  bool seek(std::uint64_t offset);
  // Copies the input f to a temporary file, which becomes the stream.
  bool spool(std::FILE* f, std::uint64_t limit, std::size_t headSize, HeadCheck check);

  std::FILE* stream_ = nullptr;  // a regular file, or the temporary copy
  bool ownsStream_ = false;
  bool spooled_ = false;
  std::uint64_t base_ = 0;  // where the input starts in the stream
  std::uint64_t position_ = 0;
  std::uint64_t size_ = 0;
  int error_ = 0;
  TemporaryFault temporaryFault_ = TemporaryFault::none;
  std::unique_ptr<char[]> streamBuffer_;  // outlives the stream
};

// Where unnamed temporary files are made, for messages: "TMPDIR=<path>"
// when the variable is set.
std::string temporaryFolder();

// Whether both paths (each "-" for the standard stream of its role) name
// one existing file, however they are spelled.
bool sameFile(const char* input, const char* output);

// Whether the output path is, or names the same file as, standard output:
// the data then goes there and messages go elsewhere.
bool isStandardOutput(const char* output);

class OutputFile {
 public:
  // Whether the run goes back over what it wrote (the database's record
  // list) or only appends (a text).
  enum class Access { append, patch };

  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();  // abandons the file unless it was committed

  // A regular file (or a path not there yet) is written as a new file in
  // the same folder: one without a name until it is complete where the
  // system has such files, else a hidden temporary file. An existing file
  // in a folder where no file can be made, but which the user may write,
  // is made in full in an unnamed temporary file and written over in
  // place at commit. A pipe, a device or standard output ("-") is written
  // directly; with Access::patch the bytes are first gathered in an
  // unnamed temporary file and go to it at commit. A symbolic link is
  // followed: the file it points to is the one replaced. False when it
  // cannot be opened; error() says why.
  bool open(const char* path, Access access);
  std::FILE* stream() const { return stream_; }
  // Whether stream() is a file in the temporary folder (temporaryFolder()),
  // so that a write that fails there is that folder's failure.
  bool gathers() const { return direct_ != nullptr && stream_ != direct_; }
  // Whether open failed on the temporary file rather than on the path.
  TemporaryFault temporaryFault() const { return temporaryFault_; }
  // Whether commit syncs what was written to the disk: a file replaced,
  // not a pipe or device.
  bool syncsAtCommit() const { return stream_ && !direct_; }

  // Flushes, syncs and closes the file and puts it in place of the target,
  // then syncs the folder; or copies the gathered bytes to their target.
  // False when any of that failed; a new file is then gone and the target
  // as it was, except one written over in place, which may be cut short.
  bool commit();
  // Closes and removes the new file; the target stays as it was.
  void abandon();

  int error() const { return error_; }

 private:
  bool openReplacement(const std::string& target, bool exists);
  bool openInPlace(const std::string& target);
  bool gatherInTemporaryFolder();
  bool copyGathered(std::uint64_t& copied);
  bool linkIntoPlace();

  std::string target_;
  bool targetExists_ = false;
  std::string temp_;                      // named temporary file beside the target, if any
  bool unnamed_ = false;                  // stream_ is a nameless file in the target's folder
  bool inPlace_ = false;                  // direct_ is the target, written over at commit
  std::FILE* stream_ = nullptr;           // what the run writes to
  std::FILE* direct_ = nullptr;           // the target itself, when it is not replaced
  bool directIsStdout_ = false;           // direct_ is standard output: flushed, not closed
  std::unique_ptr<char[]> streamBuffer_;  // outlive their streams
  std::unique_ptr<char[]> directBuffer_;
  int error_ = 0;
  TemporaryFault temporaryFault_ = TemporaryFault::none;
};

// The system's reason for an error number, or for a failed output.
const char* reasonText(int error);

}  // namespace quillon
