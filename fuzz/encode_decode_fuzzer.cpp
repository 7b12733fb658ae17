// The encode run then the decode run on arbitrary text, through encodeFile
// and decodeFile as the program calls them. The first byte chooses the
// switches: bit 0 -b, bit 1 -n, bit 2 -r, bit 3 whether both outputs exist
// beforehand, bits 4..7 the category. The rest is the text. With -b both
// ways the text must come back unchanged; without it each 4096-byte piece of
// the file comes back cleaned (control bytes 0x00..0x08 dropped, CR LF and
// lone CR made LF), then with every LF as CR LF.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_support.h"
#include "io/runs.h"
#include "testkit/text_model.h"

namespace {

using quillon::fuzz::Bytes;
using quillon::fuzz::check;

constexpr std::size_t kPiece = 4096;

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  quillon::fuzz::silenceStandardOutput();
  quillon::RunOptions options;
  options.binary = (data[0] & 1) != 0;
  options.compress = (data[0] & 2) == 0;
  options.report = (data[0] & 4) != 0;
  const bool outputsExist = (data[0] & 8) != 0;
  options.category = static_cast<std::int16_t>(data[0] >> 4);
  const std::uint8_t* text = data + 1;
  const std::size_t n = size - 1;

  const std::string textPath = quillon::fuzz::scratchPath("in.txt");
  const std::string dbPath = quillon::fuzz::scratchPath("out.pdb");
  const std::string backPath = quillon::fuzz::scratchPath("back.txt");
  quillon::fuzz::writeWholeFile(textPath, text, n);
  quillon::fuzz::removeFile(dbPath);
  quillon::fuzz::removeFile(backPath);
  if (outputsExist) {
    const std::uint8_t old[] = "old content that must go";
    quillon::fuzz::writeWholeFile(dbPath, old, sizeof old);
    quillon::fuzz::writeWholeFile(backPath, old, sizeof old);
  }

  int status = static_cast<int>(
      quillon::encodeFile(textPath.c_str(), dbPath.c_str(), "Fuzz story", options));
  check(status == 0, "encode run failed");
  Bytes db;
  check(quillon::fuzz::readWholeFile(dbPath, db), "encode run wrote no database");
  const std::size_t records = (n + kPiece - 1) / kPiece;
  check(db.size() >= 96 + 8 * (records + 1), "database shorter than its layout");
  check(std::memcmp(db.data() + 60, "TEXtREAd", 8) == 0, "wrong type or creator");
  check(be16(db.data() + 76) == records + 1, "wrong record count");
  const std::size_t info = 80 + 8 * (records + 1);
  check(be16(db.data() + info) == (options.compress ? 2 : 1), "wrong compression version");
  for (std::size_t k = 0; k <= records; ++k) {
    check(db[78 + 8 * k + 4] == (0x40 | (options.category & 15)), "wrong record attributes");
  }

  status = static_cast<int>(quillon::decodeFile(dbPath.c_str(), backPath.c_str(), options.binary));
  check(status == 0, "decode run of a database the program wrote failed");
  Bytes back;
  check(quillon::fuzz::readWholeFile(backPath, back), "decode run wrote no text");
  check(back == quillon::testkit::textReadBack(text, n, options.binary, options.binary),
        "the text did not come back as the line-end rules say");
  check(quillon::fuzz::scratchEntries().size() == 3, "a stray file is left in the outputs' folder");
  return 0;
}
