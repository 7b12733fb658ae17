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
bool writeLayout(std::FILE* f, const DatabaseHeader& header,
                 const std::vector<std::uint32_t>& offsets, std::int16_t category,
                 const TextInfoRecord& info) {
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

  // Pieces are read and written in order; batches of them are cleaned and
  // compressed on several cores meanwhile.
  struct Batch {
    RecordBuffer records[kEncodeBatch];
    std::size_t readLength[kEncodeBatch];
    std::size_t count = 0;
  };
  auto batches = std::make_unique<Batch[]>(2);
  std::uint32_t recordsRead = 0;
  std::uint32_t recordsWritten = 0;
  bool textEnded = false;
  std::uint32_t position = offsets[0] + kTextInfoSize;
  ExitStatus failure = ExitStatus::success;

  auto load = [&](Batch& b) {
    b.count = 0;
    while (!textEnded && b.count < kEncodeBatch && recordsRead < n) {
      RecordBuffer& buffer = b.records[b.count];
      buffer.reset();
      std::size_t r = 0;
      if (!readBytes(text, buffer.data(), kTextRecordSize, r)) {
        sayProblem("%s: read failed: %s", textPath, std::strerror(errno));
        failure = ExitStatus::ioFailure;
        return false;
      }
      // A text that shrank while it was read ends early: the entry of the
      // first missing record points at the end of the file, the later
      // ones keep their placeholders.
      if (r == 0) {
        textEnded = true;
        break;
      }
      buffer.setLength(r);
      b.readLength[b.count++] = r;
      ++recordsRead;
    }
    return true;
  };
  auto transform = [&](Batch& b, std::size_t k) {
    if (!options.binary) b.records[k].cleanText();
    if (options.compress) b.records[k].compressRecord();
  };
  auto store = [&](Batch& b) {
    for (std::size_t k = 0; k < b.count; ++k) {
      const std::uint32_t i = recordsWritten++;
      offsets[i + 1] = position;
      const std::size_t r = b.readLength[k];
      const std::size_t w = b.records[k].length();
      if (!writeAll(out, b.records[k].data(), w)) {
        sayProblem("%s: write failed: %s", databasePath, std::strerror(errno));
        failure = ExitStatus::ioFailure;
        return false;
      }
      position += static_cast<std::uint32_t>(w);
      say("\rconverting record %d of %d", static_cast<int>(i + 1), static_cast<int>(n));
      if (options.report && w != 0 && options.compress) {
        say("\noriginal %d bytes, compressed to %d bytes, ratio: %f5.1\n", static_cast<int>(r),
            static_cast<int>(w), static_cast<double>(w) * 100.0 / static_cast<double>(r));
      }
    }
    return true;
  };
  {
    WorkerPool workers;
    if (!runBatches(workers, batches.get(), load, transform, store)) {
      return failure;
    }
  }
  if (textEnded) offsets[recordsWritten + 1] = position;

  // The real offsets go into the list in one pass at the end rather than
  // one seek per record; the bytes are the same.
  if (n != 0) {
    bool ok = std::fseek(out, static_cast<long>(kHeaderSize + kEntrySize), SEEK_SET) == 0;
    for (std::uint32_t k = 1; ok && k <= n; ++k) {
      auto e =
          serialize(makeRecordEntry(offsets[k], options.category, static_cast<std::uint16_t>(k)));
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
