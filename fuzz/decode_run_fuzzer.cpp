// The whole -d run on an arbitrary database file, through decodeFile as the
// program calls it. The run must end with 0 (sound) or 3 (refused, or
// damaged records), write exactly what the reader's rules give, create no
// output when it refuses the file, and touch nothing but its output.
//
// The reader ignores the header's attribute bytes (32 and 33), so their low
// bits choose the run's variations: byte 32 bit 0 is -b, byte 33 bit 0 makes
// the output exist beforehand, to see that a refused run leaves it alone.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "engine/palm_route.h"
#include "fuzz_support.h"
#include "io/runs.h"
#include "testkit/text_model.h"
#include "testkit/token_walk.h"

namespace {

using quillon::fuzz::Bytes;
using quillon::fuzz::check;

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}

struct Expected {
  int status = 0;
  bool refused = false;  // before the text file is opened
  Bytes text;
};

// What the reader must do with db, from the format's rules alone.
Expected model(const std::uint8_t* db, std::size_t size, bool binary) {
  Expected e;
  auto refuse = [&] {
    e.status = 3;
    e.refused = true;
    return e;
  };
  // TealDoc's e-texts keep the layout.
  if (size < 78 || std::memcmp(db + 60, "TEXt", 4) != 0 ||
      (std::memcmp(db + 64, "REAd", 4) != 0 && std::memcmp(db + 64, "TlDc", 4) != 0)) {
    return refuse();
  }
  const std::size_t count = (std::size_t{db[76]} << 8) | db[77];
  if (count == 0 || 78 + 8 * count > size) return refuse();
  std::vector<std::uint64_t> offsets(count);
  for (std::size_t k = 0; k < count; ++k) offsets[k] = be32(db + 78 + 8 * k);
  if (offsets[0] + 1 >= size) return refuse();
  for (std::size_t k = 2; k < count; ++k) {
    if (offsets[k] < offsets[k - 1]) return refuse();
  }
  const bool compressed = db[offsets[0] + 1] != 1;
  // Record 0's count of text records, where record 0 holds it: fewer
  // than the records present leaves the rest out.
  const std::uint64_t infoEnd = std::min<std::uint64_t>(count > 1 ? offsets[1] : size, size);
  // A record 0 longer than 16 bytes with 1 or 2 at its bytes 12-13 marks
  // an encrypted text, which is refused.
  if (infoEnd > offsets[0] + 16) {
    const std::uint8_t* zero = db + offsets[0];
    const unsigned encryption = (unsigned{zero[12]} << 8) | zero[13];
    if (encryption == 1 || encryption == 2) return refuse();
  }
  std::size_t n = count - 1;
  if (infoEnd >= offsets[0] + 10) {
    const std::size_t textRecords = (std::size_t{db[offsets[0] + 8]} << 8) | db[offsets[0] + 9];
    if (textRecords >= 1 && textRecords < n) n = textRecords;
  }
  // A file cut short ends the records at the one it ends in.
  std::size_t cut = 0;
  for (std::size_t k = 1; k <= n; ++k) {
    const std::uint64_t next = k + 1 < count ? offsets[k + 1] : offsets[k];
    if (next > size) {
      cut = k;
      n = k;
      break;
    }
  }
  bool damaged = cut != 0;
  std::uint64_t decodedBytes = 0;
  bool crBefore = false;  // the last record with bytes ended with CR
  for (std::size_t k = 1; k <= n; ++k) {
    const std::uint64_t start = std::min<std::uint64_t>(offsets[k], size);
    const std::uint64_t end = k + 1 == count ? size : std::min<std::uint64_t>(offsets[k + 1], size);
    Bytes record(db + start, db + end);
    if (compressed) {
      // A damaged record keeps what decoded before its first faulty token.
      quillon::testkit::TokenWalk walk = quillon::testkit::walkTokens(record);
      damaged = damaged || walk.fault != quillon::testkit::WalkFault::none;
      record = std::move(walk.decoded);
    }
    decodedBytes += record.size();
    const bool endsWithCr = !record.empty() && record.back() == '\r';
    if (!binary) record = quillon::testkit::expandRecord(record, crBefore);
    if (!record.empty()) crBefore = endsWithCr;
    e.text.insert(e.text.end(), record.begin(), record.end());
  }
  // Record 0 stating more text than the records hold proves a cut, unless
  // it may be the raw size of the text file, which lies within the last
  // record's reach of the record size record 0 states.
  if (!damaged && n >= 1 && infoEnd >= offsets[0] + 8) {
    const std::uint64_t stated = be32(db + offsets[0] + 4);
    std::uint64_t recordSize = 4096;
    if (infoEnd >= offsets[0] + 12) {
      const std::uint64_t given = (std::uint64_t{db[offsets[0] + 10]} << 8) | db[offsets[0] + 11];
      if (given != 0) recordSize = given;
    }
    const bool rawSize = stated > recordSize * (n - 1) && stated <= recordSize * n;
    damaged = stated > decodedBytes && !rawSize;
  }
  e.status = damaged ? 3 : 0;
  return e;
}

const Bytes kOldContent = {'o', 'l', 'd', '\n'};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quillon::fuzz::silenceStandardOutput();
  const bool binary = size > 32 && (data[32] & 1) != 0;
  const bool outputExists = size > 33 && (data[33] & 1) != 0;
  const std::string dbPath = quillon::fuzz::scratchPath("in.pdb");
  const std::string textPath = quillon::fuzz::scratchPath("out.txt");
  quillon::fuzz::writeWholeFile(dbPath, data, size);
  quillon::fuzz::removeFile(textPath);
  if (outputExists) quillon::fuzz::writeWholeFile(textPath, kOldContent.data(), kOldContent.size());

  const int status =
      static_cast<int>(quillon::decodeFile(dbPath.c_str(), textPath.c_str(), binary));
  // The scratch folder is sound, so a read or write failure (4) is a finding too.
  check(status == 0 || status == 3, "decode run ended with a status other than 0 or 3");

  // An e-text whose record 0 carries a Mobipocket header that the
  // Mobipocket reader reads is a book of that kind: its own fuzz target
  // checks it, and only the run's outcome is checked here.
  const std::span<const std::uint8_t> whole(data, size);
  if (quillon::palmRouteOf(whole, true) == quillon::PalmRoute::palmBook &&
      quillon::readsAsPalmBook(whole)) {
    quillon::fuzz::removeFile(textPath);
    return 0;
  }
  const Expected e = model(data, size, binary);
  check(status == e.status, "decode run status differs from the reader's rules");
  Bytes text;
  const bool written = quillon::fuzz::readWholeFile(textPath, text);
  if (e.refused) {
    if (outputExists) {
      check(written && text == kOldContent, "a refused database changed the existing output");
    } else {
      check(!written, "a refused database created the output");
    }
  } else {
    check(written, "the output is missing");
    check(text == e.text, "the output differs from the reader's rules");
  }

  Bytes after;
  check(quillon::fuzz::readWholeFile(dbPath, after) && after.size() == size &&
            std::equal(after.begin(), after.end(), data),
        "the database was changed");
  std::vector<std::string> entries = quillon::fuzz::scratchEntries();
  for (const std::string& name : entries) {
    check(name == "in.pdb" || name == "out.txt", "a stray file is left in the output's folder");
  }
  return 0;
}
