// Zips a folder into an EPUB (mimetype first, stored), for the fuzz seeds
// and the benchmark:  make_epub FOLDER OUT.epub
#include <cstdio>

#include "testkit/zip_model.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_epub FOLDER OUT.epub\n");
    return 1;
  }
  const auto bytes = quillon::testkit::makeZip(quillon::testkit::folderMembers(argv[1]));
  std::FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() ||
      std::fclose(out) != 0) {
    std::perror(argv[2]);
    return 1;
  }
  return 0;
}
