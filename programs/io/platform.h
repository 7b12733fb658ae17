// What the file layer and the program's entry need from the operating
// system, one function per need, so that the same files.cpp serves every
// system: platform_posix.cpp for Linux and the like, platform_windows.cpp
// for Windows (chosen by CMake). Paths are UTF-8 byte strings throughout;
// on Windows they become the system's UTF-16 names here and nowhere else.
// Functions that can fail return false (or nullptr) and leave the reason
// in errno, as the C library does, so that a message can name it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace quillon::platform {

// The program's arguments as UTF-8. Windows hands a program its command
// line in UTF-16 and main() a lossy copy in the ANSI code page (Ł becomes
// L); this takes them from the UTF-16 line instead. Elsewhere they are
// used as given. Call once, first thing in main; the strings live as long
// as the process.
char** utf8Arguments(int& argc, char** argv);

// A standard stream the program was started without (a shell's ">&-")
// gets a stand-in that fails every use, so that no file opened later takes
// its number and is taken for it. Call first thing in main.
void guardStandardStreams();
// Whether stream 0 (input) or 1 (output) was closed at the start.
bool standardStreamClosed(int stream);
// Whether the path names a stream closed at the start (/dev/stdout,
// /dev/fd/0): such a path cannot be opened either.
bool leadsToClosedStandardStream(const char* path);

// A reader of standard output or error that goes away (`| head -c 1`)
// makes the writes to it fail, as any failed write does, instead of ending
// the process. Call first thing in main.
void ignoreBrokenPipe();

// Whether the stream is a terminal (a console on Windows).
bool isTerminal(std::FILE* f);

// Standard output fully buffered wherever it goes except a console, where
// the progress lines are meant to be seen as they come.
void bufferStandardOutput();

// The stream carries data, not messages: no line-end translation on the
// way (Windows translates LF to CR LF on standard streams by default).
void binaryMode(std::FILE* f);

// Opens a file like fopen; always binary, whatever the mode says.
std::FILE* openFile(const char* path, const char* mode);

// Creates a new file for writing that must not exist yet (errno EEXIST
// when it does), with the permissions a plain create gives. It can be
// removed while open (removeFile, removeOnInterrupt).
std::FILE* createNewFile(const char* path);

// A file for reading and writing back, in the temporary folder, that goes
// away by itself when closed or when the process ends in any way.
std::FILE* unnamedTempFile();
// The temporary folder as messages name it: "TMPDIR=<path>" when the
// variable chooses it.
std::string temporaryFolder();

// A new file for writing in folder that has no name until linkUnnamed
// gives it one, so that however the process ends, even killed, it leaves
// nothing; with the permissions a plain create gives. Null where the
// system or the file system has no such files (errno says why).
std::FILE* createUnnamedIn(const std::string& folder);
// Gives the file from createUnnamedIn the name path, which must not exist
// yet (errno EEXIST when it does).
bool linkUnnamed(std::FILE* f, const char* path);

// Opens an existing file for writing over its bytes in place, without
// truncating it first.
std::FILE* openForOverwrite(const char* path);
// Cuts the flushed stream's file to size bytes.
bool truncateFile(std::FILE* f, std::uint64_t size);

enum class FileKind {
  missing,  // nothing there (a missing folder on the way too)
  regular,
  folder,
  other,  // a device, a pipe, a FIFO, a terminal
};

// What the path names, following links. False only when that cannot be
// told (a loop of links, a folder that may not be searched).
bool kindOfPath(const char* path, FileKind& kind);
// What an open stream is.
bool kindOfStream(std::FILE* f, FileKind& kind);

// Whether the caller may write the existing file (errno says why not).
bool mayWrite(const char* path);

// Follows symbolic links to the path that names the file itself, the one a
// write through the link changes; the path as given when it is no link.
std::string resolveLinks(const std::string& path);

// Where the file name in a path starts: after the last folder separator
// ('/', and on Windows also '\' and a drive's "C:"); 0 when there is none.
std::size_t fileNameStart(const std::string& path);

// 64-bit positions in a stream, whatever the size of long or off_t.
bool seek(std::FILE* f, std::uint64_t offset);
bool seekToEnd(std::FILE* f);
bool tell(std::FILE* f, std::uint64_t& offset);

// A file's identity, equal for two spellings of one file.
struct FileId {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  bool operator==(const FileId&) const = default;
};
bool identify(const char* path, FileId& id);
// Of the open standard stream: 0 input, 1 output.
bool identifyStandard(int stream, FileId& id);

// The replacement takes over what the original's owner set, as far as the
// caller may: on POSIX its mode and owner; on Windows its hidden and system
// attributes (its access list is the folder's, as for any new file).
void keepPermissions(std::FILE* replacement, const char* original);

// The written data of a flushed stream reaches the disk.
bool syncToDisk(std::FILE* f);
// Gives the file at from the name to, replacing a file there, so that the
// name always names the old file or the new one.
bool replaceFile(const char* from, const char* to);
// Makes a rename in the folder of path durable, where the system needs it.
void syncFolderOf(const char* path);
bool removeFile(const char* path);

// While set, a run stopped by Ctrl-C (or, on POSIX, a kill) removes the
// file at path before it ends. One path at a time.
void removeOnInterrupt(const char* path);
void keepOnInterrupt();

// A number that differs between processes started at once.
std::uint64_t processSeed();

// The cores this process may run on: fewer than the machine has when it
// is confined (an affinity mask, a container's cpuset).
unsigned usableCores();

}  // namespace quillon::platform
