// The Windows forms of the test support's temporary folders and of
// starting the program: CreateProcessW with a quoted UTF-16 command line,
// its standard output on a pipe.
#include <windows.h>
// After windows.h, which they need.
#include <fcntl.h>
#include <io.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace quillon::test {

namespace {

std::wstring wide(const std::string& utf8) { return fsPath(utf8).wstring(); }

std::string utf8(const std::filesystem::path& p) {
  std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

// One argument as the C runtime and CommandLineToArgvW split it back:
// quoted, with backslashes doubled before a quote.
void appendQuoted(std::wstring& line, const std::wstring& arg) {
  line.push_back(L'"');
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') backslashes = 2 * backslashes + 1;
    line.append(backslashes, L'\\');
    backslashes = 0;
    line.push_back(c);
  }
  line.append(2 * backslashes, L'\\');
  line.push_back(L'"');
}

// Why the last start failed, for the test's message.
DWORD startError = 0;

// Starts the program with its standard input from input (the test's own
// standard input when null).
// input: a handle for standard input, or nullptr to pass on the test's
// own; noInput passes none.
Child start(const std::vector<std::string>& args, const std::string& folder, HANDLE input,
            bool noInput = false) {
  Child c;
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return c;
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  std::wstring program = wide(quillonBinary());
  std::wstring line;
  appendQuoted(line, program);
  for (const auto& a : args) {
    line.push_back(L' ');
    appendQuoted(line, wide(a));
  }
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = noInput ? nullptr : input ? input : GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = writeEnd;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info = {};
  std::wstring folderName = wide(folder);
  BOOL started = FALSE;
  // Wine under load has been seen to fail a start now and then; a real
  // failure fails every time.
  for (int attempt = 0; attempt < 3 && !started; ++attempt) {
    if (attempt > 0) Sleep(200);
    started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                             folderName.c_str(), &startup, &info);
    if (!started) startError = GetLastError();
  }
  CloseHandle(writeEnd);
  if (!started) {
    CloseHandle(readEnd);
    return c;
  }
  CloseHandle(info.hThread);
  c.pid = static_cast<int>(info.dwProcessId);
  c.process = info.hProcess;
  c.output = _open_osfhandle(reinterpret_cast<intptr_t>(readEnd), _O_RDONLY | _O_BINARY);
  return c;
}

}  // namespace

TempDir::TempDir() {
  std::random_device random;
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path p = base / ("quillon-test-" + std::to_string(random()));
    std::error_code ec;
    if (std::filesystem::create_directory(p, ec)) {
      root_ = utf8(p);
      return;
    }
  }
  std::abort();
}

Child startQuillon(const std::vector<std::string>& args, const std::string& folder, bool) {
  return start(args, folder, nullptr);
}

RunResult runQuillonWithInput(const std::vector<std::string>& args, const std::string& folder,
                              const std::string& input) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE in = CreateFileW(wide(folder + "/" + input).c_str(), GENERIC_READ, FILE_SHARE_READ,
                          &inherit, OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE) return RunResult();
  Child c = start(args, folder, in);
  CloseHandle(in);
  return finish(c);
}

RunResult runQuillonWithoutInput(const std::vector<std::string>& args, const std::string& folder) {
  Child c = start(args, folder, nullptr, true);
  return finish(c);
}

RunResult finish(Child& c) {
  RunResult r;
  if (c.pid < 0) {
    r.output = "the program could not be started: Windows error " + std::to_string(startError);
    return r;
  }
  char chunk[4096];
  int got;
  while ((got = _read(c.output, chunk, sizeof chunk)) > 0) {
    r.output.append(chunk, static_cast<std::size_t>(got));
  }
  _close(c.output);
  HANDLE process = static_cast<HANDLE>(c.process);
  WaitForSingleObject(process, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  c.process = nullptr;
  r.status = static_cast<int>(code);
  // Messages end their lines as the platform does; the tests expect LF.
  std::string lf;
  lf.reserve(r.output.size());
  for (std::size_t i = 0; i < r.output.size(); ++i) {
    if (r.output[i] == '\r' && i + 1 < r.output.size() && r.output[i + 1] == '\n') continue;
    lf.push_back(r.output[i]);
  }
  r.output = lf;
  return r;
}

void killChild(Child& c) { TerminateProcess(static_cast<HANDLE>(c.process), kKilledStatus); }

std::string sourcePath(const std::string& relative) {
  return utf8(std::filesystem::absolute(fsPath(QUILLON_SOURCE_DIR)) / fsPath(relative));
}

const char* quillonBinary() {
  static const std::string binary = utf8(std::filesystem::absolute(fsPath(QUILLON_BINARY)));
  return binary.c_str();
}

}  // namespace quillon::test
