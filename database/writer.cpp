#include <cstring>
#include <memory>
#include <vector>

#include "database/byte_order.h"
#include "database/console.h"
#include "database/files.h"
#include "database/layout.h"
#include "database/runs.h"
#include "database/workers.h"
#include "record/record_buffer.h"

namespace quillon {

namespace {

DatabaseHeader makeHeader(const char* storyName, std::uint16_t recordCount) {
  DatabaseHeader h;
  // The name is the story name cut to 31 bytes; byte 31 stays zero.
  std::size_t len = std::strlen(storyName);
  if (len > kNameSize - 1) len = kNameSize - 1;
  std::memcpy(h.name.data(), storyName, len);
  h.recordCount = recordCount;
  return h;
}

bool writeAll(std::FILE* f, const std::uint8_t* bytes, std::size_t n) {
  return n == 0 || std::fwrite(bytes, 1, n, f) == n;
}

// Header, record list with each text record's offset as if every record
// were 4096 bytes, two zero bytes and record 0.
bool writeLayout(std::FILE* f, const DatabaseHeader& header, const std::vector<std::uint32_t>& offsets,
                 std::int16_t category, const TextInfoRecord& info) {
  auto h = serialize(header);
  if (!writeAll(f, h.data(), h.size())) return false;
  for (std::size_t k = 0; k < offsets.size(); ++k) {
    auto e = serialize(makeRecordEntry(offsets[k], category, static_cast<std::uint16_t>(k)));
    if (!writeAll(f, e.data(), e.size())) return false;
  }
  if (!writeBE16(0, f)) return false;
  auto t = serialize(info);
  return writeAll(f, t.data(), t.size());
}

}  // namespace

ExitStatus encodeFile(const char* textPath, const char* databasePath, const char* storyName,
                      const RunOptions& options) {
  // The text is checked before the database is touched, so a wrong text
  // path never destroys an existing database.
  InputFile text;
  if (!openInput(textPath, text)) {
    say("problem opening files");
    return ExitStatus::cannotOpen;
  }
  if (sameFile(textPath, databasePath)) {
    sayProblem("%s: the text file and the database are the same file", databasePath);
    return ExitStatus::cannotOpen;
  }
  if (text.size > kMaxTextSize) {
    sayProblem("%s: text too large (%llu bytes; at most %llu fit in a database)", textPath,
               static_cast<unsigned long long>(text.size),
               static_cast<unsigned long long>(kMaxTextSize));
    return ExitStatus::ioFailure;
  }
  OutputFile database;
  if (!database.open(databasePath)) {
    say("problem opening files");
    return ExitStatus::cannotOpen;
  }

  const auto textSize = static_cast<std::uint32_t>(text.size);
  const auto n = static_cast<std::uint16_t>((textSize + kTextRecordSize - 1) / kTextRecordSize);
  DatabaseHeader header = makeHeader(storyName, static_cast<std::uint16_t>(n + 1));
  say("saving to %s as <%s>,%s%s compressed", databasePath, storyName,
      options.binary ? " binary mode," : "", options.compress ? "" : " not");

  // Placeholders: where each record would start if all were 4096 bytes.
  const std::uint32_t listEnd = kHeaderSize + kEntrySize * (n + 1u);
  std::vector<std::uint32_t> offsets(n + 1u);
  offsets[0] = listEnd + kGapSize;
  for (std::uint32_t k = 1; k <= n; ++k) {
    offsets[k] = listEnd + kGapSize + kTextInfoSize + kTextRecordSize * (k - 1);
  }
  TextInfoRecord info;
  info.compressionVersion = options.compress ? kCompressedVersion : kStoredVersion;
  info.textLength = textSize;
  info.recordCount = n;

  std::FILE* out = database.stream();
  if (!writeLayout(out, header, offsets, options.category, info)) {
    sayProblem("%s: write failed: %s", databasePath, std::strerror(errno));
    return ExitStatus::ioFailure;
  }
  say("\n");

  // Pieces are read and written in order; a batch of them is cleaned and
  // compressed at once on several cores.
  WorkerPool workers;
  auto batch = std::make_unique<RecordBuffer[]>(kBatchRecords);
  std::size_t readLength[kBatchRecords];
  auto transform = [&](std::size_t k) {
    if (!options.binary) batch[k].cleanText();
    if (options.compress) batch[k].compressRecord();
  };
  std::uint32_t position = offsets[0] + kTextInfoSize;
  std::uint32_t i = 0;
  bool textEnded = false;
  while (i < n && !textEnded) {
    std::size_t count = 0;
    while (count < kBatchRecords && i + count < n) {
      RecordBuffer& buffer = batch[count];
      buffer.reset();
      std::size_t r = 0;
      if (!readBytes(text, buffer.data(), kTextRecordSize, r)) {
        sayProblem("%s: read failed: %s", textPath, std::strerror(errno));
        return ExitStatus::ioFailure;
      }
      // A text that shrank while it was read ends early; the entry of the
      // first missing record points at the end of the file and the rest
      // keep their placeholders.
      if (r == 0) {
        textEnded = true;
        break;
      }
      buffer.setLength(r);
      readLength[count++] = r;
    }
    workers.run(count, transform);
    for (std::size_t k = 0; k < count; ++k, ++i) {
      offsets[i + 1] = position;
      const std::size_t r = readLength[k];
      const std::size_t w = batch[k].length();
      if (!writeAll(out, batch[k].data(), w)) {
        sayProblem("%s: write failed: %s", databasePath, std::strerror(errno));
        return ExitStatus::ioFailure;
      }
      position += static_cast<std::uint32_t>(w);
      say("\rconverting record %d of %d", static_cast<int>(i + 1), static_cast<int>(n));
      if (options.report && w != 0 && options.compress) {
        say("\noriginal %d bytes, compressed to %d bytes, ratio: %f5.1\n", static_cast<int>(r),
            static_cast<int>(w), static_cast<double>(w) * 100.0 / static_cast<double>(r));
      }
    }
    if (textEnded) offsets[i + 1] = position;
  }

  // The real offsets go into the list in one pass at the end rather than
  // one seek per record; the bytes are the same.
  if (n != 0) {
    bool ok = std::fseek(out, static_cast<long>(kHeaderSize + kEntrySize), SEEK_SET) == 0;
    for (std::uint32_t k = 1; ok && k <= n; ++k) {
      auto e = serialize(makeRecordEntry(offsets[k], options.category, static_cast<std::uint16_t>(k)));
      ok = writeAll(out, e.data(), e.size());
    }
    if (!ok) {
      sayProblem("%s: write failed: %s", databasePath, std::strerror(errno));
      return ExitStatus::ioFailure;
    }
  }
  if (!database.commit()) {
    sayProblem("%s: write failed: %s", databasePath, database.errorText());
    return ExitStatus::ioFailure;
  }
  return ExitStatus::success;
}

}  // namespace quillon
