// Runs a fuzz target over the files given, or over every file in the
// folders given, so that a saved corpus or a crash file replays with any
// compiler and no fuzzing engine. Names starting with '.' are skipped.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

bool runOne(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", file.string().c_str());
    return false;
  }
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  // A copy of exactly the input's size, as libFuzzer passes it, so that
  // reads past the end are seen under AddressSanitizer.
  std::vector<std::uint8_t> exact(bytes);
  exact.shrink_to_fit();
  static std::uint8_t none = 0;
  LLVMFuzzerTestOneInput(exact.empty() ? &none : exact.data(), exact.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t count = 0;
  for (int a = 1; a < argc; ++a) {
    const std::filesystem::path path = argv[a];
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
      std::vector<std::filesystem::path> files;
      for (const auto& e : std::filesystem::recursive_directory_iterator(path)) {
        if (e.is_regular_file() && e.path().filename().string()[0] != '.')
          files.push_back(e.path());
      }
      std::sort(files.begin(), files.end());
      for (const auto& f : files) {
        if (!runOne(f)) return 1;
        ++count;
      }
    } else if (std::filesystem::is_regular_file(path, ec)) {
      if (!runOne(path)) return 1;
      ++count;
    } else {
      std::fprintf(stderr, "no such file or folder: %s\n", argv[a]);
      return 1;
    }
  }
  std::fprintf(stderr, "replayed %zu inputs\n", count);
  return 0;
}
