// The operating system's side of the file layer on Windows. Paths arrive
// as UTF-8 and are opened by their UTF-16 names, so that any name works
// whatever the ANSI code page; every file is binary.
#include <windows.h>
// After windows.h, which they need.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "io/platform.h"

namespace quillon::platform {

namespace {

// The reason of a failed system call as the C library's error number, so
// that messages read as they do elsewhere.
int errnoFor(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_NETWORK_ACCESS_DENIED:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_CANT_RESOLVE_FILENAME:
      return ELOOP;
    default:
      return EIO;
  }
}

void setErrnoFromSystem() { errno = errnoFor(GetLastError()); }

// UTF-8 to UTF-16; false (errno EINVAL) for bytes that are not UTF-8,
// which no Windows name can hold.
bool toWide(const char* utf8, std::wstring& wide) {
  wide.clear();
  if (*utf8 == '\0') return true;
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, nullptr, 0);
  if (n <= 0) {
    errno = EINVAL;
    return false;
  }
  wide.resize(static_cast<std::size_t>(n));
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, wide.data(), n);
  wide.resize(static_cast<std::size_t>(n - 1));
  return true;
}

std::string toUtf8(const wchar_t* wide) {
  int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string utf8(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8.data(), n, nullptr, nullptr);
  utf8.resize(static_cast<std::size_t>(n - 1));
  return utf8;
}

HANDLE handleOf(std::FILE* f) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f))); }

// Opens the file itself for no access but its attributes, following
// links; a folder too.
HANDLE openForQuery(const std::wstring& path) {
  return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool kindOfHandle(HANDLE h, FileKind& kind) {
  DWORD type = GetFileType(h);
  if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) {
    setErrnoFromSystem();
    return false;
  }
  if (type != FILE_TYPE_DISK) {
    kind = FileKind::other;
    return true;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) {
    setErrnoFromSystem();
    return false;
  }
  kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::folder : FileKind::regular;
  return true;
}

bool identifyHandle(HANDLE h, FileId& id) {
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info)) return false;
  id = {info.dwVolumeSerialNumber,
        (std::uint64_t{info.nFileIndexHigh} << 32) | std::uint64_t{info.nFileIndexLow}};
  return true;
}

// Wraps a handle in a C stream; the handle is closed on failure.
std::FILE* streamOf(HANDLE h, int flags, const char* mode) {
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    errno = EMFILE;
    return nullptr;
  }
  std::FILE* f = _fdopen(fd, mode);
  if (!f) {
    int error = errno;
    _close(fd);
    errno = error;
  }
  return f;
}

// The file to remove on Ctrl-C, and whether to. The handler runs on a
// thread of its own while the run goes on writing; the file was opened so
// that it can be removed while open, and goes when the process ends.
wchar_t pendingRemoval[32768];
std::atomic<bool> pendingRemovalSet{false};
std::atomic<bool> handlerInstalled{false};

BOOL WINAPI removeOnControl(DWORD) {
  if (pendingRemovalSet.load()) DeleteFileW(pendingRemoval);
  // Ends the process as the default handler would, with its status, but
  // without running exit code that could wait on a lock the interrupted
  // run holds.
  TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  return TRUE;
}

UINT consoleCodePage = 0;

void restoreConsoleCodePage() {
  if (consoleCodePage != 0) SetConsoleOutputCP(consoleCodePage);
}

}  // namespace

char** utf8Arguments(int& argc, char** argv) {
  int n = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!wide) return argv;
  static std::vector<std::string> strings;
  static std::vector<char*> pointers;
  strings.clear();
  for (int i = 0; i < n; ++i) strings.push_back(toUtf8(wide[i]));
  LocalFree(wide);
  pointers.clear();
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  argc = n;
  return pointers.data();
}

void ignoreBrokenPipe() {}

bool isTerminal(std::FILE* f) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
  DWORD mode = 0;
  return h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode);
}

void bufferStandardOutput() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (out != INVALID_HANDLE_VALUE && out != nullptr && GetConsoleMode(out, &mode)) {
    // Names are UTF-8: a console shows them as such while the run lasts.
    consoleCodePage = GetConsoleOutputCP();
    if (consoleCodePage != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
      std::atexit(restoreConsoleCodePage);
    } else {
      consoleCodePage = 0;
    }
    return;
  }
  // A file, a pipe or NUL (a device the C library does not buffer, like
  // a console): one system call per message would cost seconds on a
  // long book.
  static char buffer[1 << 16];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
}

void binaryMode(std::FILE* f) { _setmode(_fileno(f), _O_BINARY); }

namespace {
bool closedAtStart[3];
}  // namespace

// The C runtime marks descriptors 0 to 2 open whether the program got
// their handles or not, so no file opened later takes their numbers: a
// missing one is only noted, so that '-' for it is refused as on POSIX
// systems.
void guardStandardStreams() {
  const DWORD ids[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int fd = 0; fd <= 2; ++fd) {
    HANDLE h = GetStdHandle(ids[fd]);
    intptr_t own = _get_osfhandle(fd);
    closedAtStart[fd] = h == nullptr || h == INVALID_HANDLE_VALUE || own == -1 || own == -2;
  }
}

bool standardStreamClosed(int stream) { return closedAtStart[stream == 0 ? 0 : 1]; }

bool leadsToClosedStandardStream(const char*) { return false; }

std::FILE* openFile(const char* path, const char* mode) {
  std::wstring name;
  std::wstring wideMode;
  if (!toWide(path, name)) return nullptr;
  for (const char* m = mode; *m; ++m) {
    if (*m != 'b' && *m != 't') wideMode.push_back(static_cast<wchar_t>(*m));
  }
  wideMode.push_back(L'b');
  std::FILE* f = _wfopen(name.c_str(), wideMode.c_str());
  if (!f && errno == EACCES) {
    // A folder cannot be opened at all here; say so as POSIX does.
    DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      errno = EISDIR;
    }
  }
  return f;
}

std::FILE* createNewFile(const char* path) {
  std::wstring name;
  if (!toWide(path, name)) return nullptr;
  // Sharing delete: the Ctrl-C handler may remove it while it is open.
  HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES | DELETE,
                         FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    setErrnoFromSystem();
    return nullptr;
  }
  std::FILE* f = streamOf(h, _O_WRONLY, "wb");
  if (!f) {
    int error = errno;
    DeleteFileW(name.c_str());
    errno = error;
  }
  return f;
}

std::FILE* unnamedTempFile() {
  wchar_t folder[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, folder);
  if (n == 0 || n > MAX_PATH) {
    setErrnoFromSystem();
    return nullptr;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    wchar_t name[MAX_PATH + 64];
    _snwprintf(name, sizeof name / sizeof name[0], L"%ls.quillon.%lu.%d.tmp", folder,
               GetCurrentProcessId(), attempt);
    // Deleted by the system when the last handle goes, however the
    // process ends.
    HANDLE h = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h != INVALID_HANDLE_VALUE) return streamOf(h, _O_RDWR, "w+b");
    if (GetLastError() != ERROR_FILE_EXISTS) break;
  }
  setErrnoFromSystem();
  return nullptr;
}

std::string temporaryFolder() {
  wchar_t folder[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, folder);
  if (n == 0 || n > MAX_PATH) return "the temporary folder";
  return "temporary folder " + toUtf8(folder);
}

// Every file in a folder has a name on Windows; the named temporary file
// and the Ctrl-C handler serve instead.
std::FILE* createUnnamedIn(const std::string&) {
  errno = ENOSYS;
  return nullptr;
}

bool linkUnnamed(std::FILE*, const char*) {
  errno = ENOSYS;
  return false;
}

std::FILE* openForOverwrite(const char* path) { return openFile(path, "r+b"); }

bool truncateFile(std::FILE* f, std::uint64_t size) {
  errno_t e = _chsize_s(_fileno(f), static_cast<__int64>(size));
  if (e == 0) return true;
  errno = e;
  return false;
}

bool kindOfPath(const char* path, FileKind& kind) {
  kind = FileKind::missing;
  std::wstring name;
  if (!toWide(path, name)) return false;
  HANDLE h = openForQuery(name);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return true;
    errno = errnoFor(error);
    return false;
  }
  bool ok = kindOfHandle(h, kind);
  CloseHandle(h);
  return ok;
}

bool kindOfStream(std::FILE* f, FileKind& kind) {
  // A folder cannot be opened as a stream here, so a stream on the disk is
  // a file; not asking further also serves a standard input redirected
  // from a file with too few access rights to be asked (as Wine makes it).
  DWORD type = GetFileType(handleOf(f));
  if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) {
    setErrnoFromSystem();
    return false;
  }
  kind = type == FILE_TYPE_DISK ? FileKind::regular : FileKind::other;
  return true;
}

bool mayWrite(const char* path) {
  std::wstring name;
  return toWide(path, name) && _waccess(name.c_str(), 2) == 0;
}

std::string resolveLinks(const std::string& path) {
  // The system follows every link to the file; its name for it is the
  // path to replace. A link to nothing is itself replaced.
  std::wstring name;
  if (!toWide(path.c_str(), name)) return path;
  HANDLE h = openForQuery(name);
  if (h == INVALID_HANDLE_VALUE) return path;
  std::wstring final(32768, L'\0');
  DWORD n = GetFinalPathNameByHandleW(h, final.data(), static_cast<DWORD>(final.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  CloseHandle(h);
  if (n == 0 || n >= final.size()) return path;
  final.resize(n);
  return toUtf8(final.c_str());
}

std::size_t fileNameStart(const std::string& path) {
  std::size_t separator = path.find_last_of("/\\");
  if (separator != std::string::npos) return separator + 1;
  // "C:name" is name in the current folder of drive C.
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    return 2;
  }
  return 0;
}

bool seek(std::FILE* f, std::uint64_t offset) {
  return _fseeki64(f, static_cast<__int64>(offset), SEEK_SET) == 0;
}

bool seekToEnd(std::FILE* f) { return _fseeki64(f, 0, SEEK_END) == 0; }

bool tell(std::FILE* f, std::uint64_t& offset) {
  __int64 at = _ftelli64(f);
  if (at < 0) return false;
  offset = static_cast<std::uint64_t>(at);
  return true;
}

bool identify(const char* path, FileId& id) {
  std::wstring name;
  if (!toWide(path, name)) return false;
  HANDLE h = openForQuery(name);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = identifyHandle(h, id);
  CloseHandle(h);
  return ok;
}

bool identifyStandard(int stream, FileId& id) {
  if (standardStreamClosed(stream)) return false;
  HANDLE h = GetStdHandle(stream == 0 ? STD_INPUT_HANDLE : STD_OUTPUT_HANDLE);
  return h != INVALID_HANDLE_VALUE && h != nullptr && identifyHandle(h, id);
}

void keepPermissions(std::FILE* replacement, const char* original) {
  // The access list is the one any new file in the folder gets, usually
  // inherited from the folder as the old file's was; the attributes the
  // owner set are carried over. (A read-only file is refused earlier.)
  std::wstring name;
  if (!toWide(original, name)) return;
  HANDLE h = handleOf(replacement);
  DWORD attributes = GetFileAttributesW(name.c_str());
  const DWORD kept =
      FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & kept) != 0) {
    FILE_BASIC_INFO info;
    if (GetFileInformationByHandleEx(h, FileBasicInfo, &info, sizeof info)) {
      info.FileAttributes = (info.FileAttributes & ~FILE_ATTRIBUTE_NORMAL) | (attributes & kept);
      SetFileInformationByHandle(h, FileBasicInfo, &info, sizeof info);
    }
  }
}

bool syncToDisk(std::FILE* f) {
  if (FlushFileBuffers(handleOf(f))) return true;
  setErrnoFromSystem();
  return false;
}

bool replaceFile(const char* from, const char* to) {
  std::wstring source;
  std::wstring target;
  if (!toWide(from, source) || !toWide(to, target)) return false;
  // Write-through: the move is on the disk when it returns.
  if (MoveFileExW(source.c_str(), target.c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  setErrnoFromSystem();
  return false;
}

void syncFolderOf(const char*) {}

bool removeFile(const char* path) {
  std::wstring name;
  if (!toWide(path, name)) return false;
  if (DeleteFileW(name.c_str())) return true;
  setErrnoFromSystem();
  return false;
}

void removeOnInterrupt(const char* path) {
  std::wstring name;
  if (!toWide(path, name) || name.size() >= sizeof pendingRemoval / sizeof pendingRemoval[0]) {
    return;
  }
  std::memcpy(pendingRemoval, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
  pendingRemovalSet.store(true);
  if (!handlerInstalled.exchange(true)) SetConsoleCtrlHandler(removeOnControl, TRUE);
}

void keepOnInterrupt() { pendingRemovalSet.store(false); }

std::uint64_t processSeed() { return GetCurrentProcessId(); }

unsigned usableCores() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process)));
  }
  return std::thread::hardware_concurrency();
}

}  // namespace quillon::platform
