// Whole books through the native library's C interface in memory, the
// figure the WebAssembly package is measured against (bench/wasm_bench.mjs):
// for each file, the best time of REPS conversions of the text to a
// database and of that database back to text, one line per file:
//   library_whole REPS FILE...    prints  FILE ENCODE_MS DECODE_MS
#include <quillon.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

double milliseconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s REPS FILE...\n", argv[0]);
    return 1;
  }
  const int reps = std::atoi(argv[1]);
  quillon_options options;
  quillon_options_init(&options);
  options.name = "Book";
  for (int i = 2; i < argc; ++i) {
    std::ifstream file(argv[i], std::ios::binary);
    if (!file) {
      std::perror(argv[i]);
      return 1;
    }
    const std::vector<unsigned char> text((std::istreambuf_iterator<char>(file)),
                                          std::istreambuf_iterator<char>());
    double encode = 1e300;
    double decode = 1e300;
    for (int r = 0; r < reps; ++r) {
      unsigned char* db = nullptr;
      unsigned char* back = nullptr;
      std::size_t dbSize = 0;
      std::size_t backSize = 0;
      const auto t0 = std::chrono::steady_clock::now();
      const int a =
          quillon_text_to_database(text.data(), text.size(), &options, &db, &dbSize, nullptr);
      const auto t1 = std::chrono::steady_clock::now();
      const int b = quillon_database_to_text(db, dbSize, &options, &back, &backSize, nullptr);
      const auto t2 = std::chrono::steady_clock::now();
      quillon_free(db);
      quillon_free(back);
      if (a != QUILLON_OK || b != QUILLON_OK) {
        std::fprintf(stderr, "%s: %s\n", argv[i], quillon_result_text(a != QUILLON_OK ? a : b));
        return 1;
      }
      encode = std::min(encode, milliseconds(t1 - t0));
      decode = std::min(decode, milliseconds(t2 - t1));
    }
    std::printf("%s %.3f %.3f\n", argv[i], encode, decode);
  }
  return 0;
}
