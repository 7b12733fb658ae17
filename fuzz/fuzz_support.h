// Helpers shared by the fuzz targets. A target reports a finding by
// aborting, which both libFuzzer and the replay program turn into a failure
// with the input that caused it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quillon::fuzz {

using Bytes = std::vector<std::uint8_t>;

// Prints what went wrong on standard error and aborts.
[[noreturn]] void fail(const char* what);

inline void check(bool ok, const char* what) {
  if (!ok) fail(what);
}

// The runs print progress for every record; the fuzzers would drown in it.
// Points standard output at /dev/null once per process.
void silenceStandardOutput();

// A folder of the process's own under /tmp, removed at exit.
const std::string& scratchFolder();
std::string scratchPath(const char* name);

void writeWholeFile(const std::string& path, const std::uint8_t* data, std::size_t n);
// False when the file is not there.
bool readWholeFile(const std::string& path, Bytes& into);
bool exists(const std::string& path);
void removeFile(const std::string& path);
// Names in the scratch folder (no "." or ".."), to find stray files.
std::vector<std::string> scratchEntries();

}  // namespace quillon::fuzz
