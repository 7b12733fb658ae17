/*
 * Picks the corpus folder, gathers its .txt paths, sorts them, then reads each whole in binary
 * mode, leaving out those that yield no bytes.
 */
#include "testkit/corpus.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace quillon::testkit {

std::string corpusFolder(const std::string& sourceDir) {
  const char* env = std::getenv("QUILLON_CORPUS");
  return env ? std::string(env) : sourceDir + "/../shared/corpus";
}

std::vector<NamedText> corpusTexts(const std::string& sourceDir) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  const std::filesystem::path folder = corpusFolder(sourceDir);
  // With the error_code overload a missing folder is simply false, not an exception, so the list
  // stays empty.
  if (std::filesystem::is_directory(folder, ec)) {
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
      if (e.path().extension() == ".txt") files.push_back(e.path());
    }
  }
  // directory_iterator promises no order; sorting makes it repeatable.
  std::sort(files.begin(), files.end());
  std::vector<NamedText> texts;
  for (const auto& f : files) {
    std::ifstream s(f, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(s)), std::istreambuf_iterator<char>());
    if (!bytes.empty()) texts.push_back({f.filename().string(), std::move(bytes)});
  }
  return texts;
}

}  // namespace quillon::testkit
