/*
 * Turns a database back into a text file. The header, the record list and record 0's version byte
 * are read first, and any refusal happens before the output is opened. The text records then pass
 * in batches through three lambdas: load reads them, transform decodes them on the helpers, and
 * store writes them in order. Load and store share the stream position, the counters and the
 * damage flag without locks, because both run on the calling thread. The output reaches its target
 * only through the commit after the last batch.
 */
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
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

// The name from an untrusted header, fit for a terminal: at most 32 bytes,
// up to the first zero byte, control bytes shown as '?'.
std::string printableName(const std::uint8_t* field) {
  std::string name;
  for (std::size_t i = 0; i < kNameSize && field[i] != 0; ++i) {
    // Unsigned, so bytes from 0x80 up are not taken for control bytes and pass unchanged.
    std::uint8_t c = field[i];
    name.push_back(c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c));
  }
  return name;
}

// A short read counts as failure, so on true all n bytes are filled. The stream is left after
// them, so the next reader must seek.
bool readAt(InputFile& in, std::uint64_t offset, std::uint8_t* into, std::size_t n) {
  std::size_t got = 0;
  return ::fseeko(in.stream, static_cast<off_t>(offset), SEEK_SET) == 0 &&
         readBytes(in, into, n, got) && got == n;
}

ExitStatus notTheFormat(const char* why) {
  say(".prc file is not the correct format");
  if (why) say("\n%s\n", why);
  return ExitStatus::badDatabase;
}

}  // namespace

// badDatabase has two outcomes: a refused file, with no output opened, or damaged records, with
// the text already committed.
ExitStatus decodeFile(const char* databasePath, const char* textPath, bool binary) {
  InputFile database;
  if (!openInput(databasePath, database)) {
    say("problem opening source file %s", databasePath);
    return ExitStatus::cannotOpen;
  }
  // Must come before the output is opened: the commit would put the text where the database was.
  if (sameFile(databasePath, textPath)) {
    sayProblem("%s: the database and the text file are the same file", textPath);
    return ExitStatus::cannotOpen;
  }

  std::uint8_t header[kHeaderSize];
  std::size_t got = 0;
  if (!readBytes(database, header, kHeaderSize, got)) {
    sayProblem("%s: read failed: %s", databasePath, std::strerror(errno));
    return ExitStatus::ioFailure;
  }
  // The length is tested first, so a short file is refused without comparing bytes that were never
  // read.
  if (got < kHeaderSize || std::memcmp(header + kCreatorOffset, kDatabaseCreator.data(), 4) != 0 ||
      std::memcmp(header + kTypeOffset, kDatabaseType.data(), 4) != 0) {
    return notTheFormat(nullptr);
  }

  // Everything the record loop relies on is checked here, before the text
  // file is created.
  const std::uint64_t size = database.size;
  const std::uint16_t count = loadBE16(header + kRecordCountOffset);
  if (count == 0) return notTheFormat("the header counts no records, not even record 0");
  // With a 78-byte header and 8-byte entries, 3 records end the list at 78 + 3 * 8 = 102, so a
  // 101-byte file is refused.
  const std::uint64_t listEnd = kHeaderSize + std::uint64_t{kEntrySize} * count;
  if (listEnd > size) return notTheFormat("the file is shorter than its record list");
  // The header was the first read, so the list follows in the stream.
  std::vector<std::uint32_t> offsets(count);
  for (std::size_t k = 0; k < count; ++k) {
    std::uint8_t entry[kEntrySize];
    if (!readBytes(database, entry, kEntrySize, got) || got != kEntrySize) {
      sayProblem("%s: read failed: %s", databasePath, std::strerror(errno));
      return ExitStatus::ioFailure;
    }
    offsets[k] = loadBE32(entry);
  }
  // Widened before adding: in 32 bits an offset of 0xFFFFFFFF would wrap to 0 and pass.
  if (std::uint64_t{offsets[0]} + 1 >= size) {
    return notTheFormat("record 0 lies past the end of the file");
  }
  // These checks keep every length computed in load from going below zero. Equal offsets, or one
  // equal to the file size, are allowed and give an empty record. Record 1 is not compared with
  // record 0, whose length is never computed.
  for (std::size_t k = 1; k < count; ++k) {
    if (offsets[k] > size) return notTheFormat("a record lies past the end of the file");
    if (k > 1 && offsets[k] < offsets[k - 1]) {
      return notTheFormat("the record offsets run backwards");
    }
  }

  // Only the low byte of record 0's compression version counts.
  std::uint8_t version = 0;
  if (!readAt(database, std::uint64_t{offsets[0]} + 1, &version, 1)) {
    sayProblem("%s: read failed: %s", databasePath, std::strerror(errno));
    return ExitStatus::ioFailure;
  }
  if (version != kStoredVersion && version != kCompressedVersion) {
    // Shown as a signed byte, so 200 prints as -56. The run goes on.
    say("\nWARNING: unknown file compression type:%d",
        static_cast<int>(static_cast<std::int8_t>(version)));
  }
  // Unknown versions are decompressed too.
  const bool compressed = version != kStoredVersion;

  OutputFile text;
  if (!text.open(textPath)) {
    say("problem openin output file %s", textPath);
    return ExitStatus::cannotOpen;
  }

  const std::string name = printableName(header);
  // Record 0 holds no text. The count is at least 1 here, so this cannot wrap; with 0 text records
  // an empty text is committed.
  const std::uint16_t n = static_cast<std::uint16_t>(count - 1);
  // Records are read and written in order; batches of them are decoded
  // on several cores meanwhile.
  struct Batch {
    RecordBuffer records[kDecodeBatch];
    DecodeOutcome outcome[kDecodeBatch];
    std::size_t decodedLength[kDecodeBatch];
    std::size_t count = 0;
  };
  auto batches = std::make_unique<Batch[]>(2);
  std::uint32_t recordsRead = 0;
  std::uint32_t recordsWritten = 0;
  std::uint64_t position = 0;  // of the database stream; unknown after readAt
  bool positionKnown = false;
  bool anyDamage = false;

  auto load = [&](Batch& b) {
    b.count = 0;
    while (b.count < kDecodeBatch && recordsRead < n) {
      const std::uint32_t i = recordsRead;
      const std::uint64_t start = offsets[i + 1];
      // The last record runs to the end of the file, so bytes appended
      // after it belong to it.
      const std::uint64_t end = i + 1 == n ? size : offsets[i + 2];
      // For text offsets 200, 300 and 450 in a 600-byte file, the lengths are 100, 150 and 150.
      const std::size_t length = static_cast<std::size_t>(end - start);
      // Records that lie back to back need no seek; the first one always does, as readAt moved the
      // stream.
      if ((!positionKnown || position != start) &&
          ::fseeko(database.stream, static_cast<off_t>(start), SEEK_SET) != 0) {
        sayProblem("%s: read failed: %s", databasePath, std::strerror(errno));
        return false;
      }
      RecordBuffer& buffer = b.records[b.count];
      buffer.reserve(length);
      std::size_t got = 0;
      if (!readBytes(database, buffer.data(), length, got)) {
        sayProblem("%s: read failed: %s", databasePath, std::strerror(errno));
        return false;
      }
      // Counts the bytes received, not those asked for, so it stays right if the file shrank after
      // it was sized.
      position = start + got;
      positionKnown = true;
      buffer.setLength(got);
      ++b.count;
      ++recordsRead;
    }
    return true;
  };
  // Runs on several threads at once, so it may touch only slot k of its batch.
  auto transform = [&](Batch& b, std::size_t k) {
    b.outcome[k] = compressed ? b.records[k].decompressRecord() : DecodeOutcome::sound;
    // Taken before line ends are expanded, so the damage warning counts decoded bytes, not written
    // ones.
    b.decodedLength[k] = b.records[k].length();
    if (!binary) b.records[k].expandLineEnds();
  };
  auto store = [&](Batch& b) {
    for (std::size_t k = 0; k < b.count; ++k) {
      const int i = static_cast<int>(recordsWritten++);
      // Damage does not stop the run: what was decoded is still written below.
      if (b.outcome[k] == DecodeOutcome::damaged) {
        anyDamage = true;
        say("\nWARNING: record %d is damaged; kept the %zu bytes decoded before the damage", i,
            b.decodedLength[k]);
      }
      say("\rreconverting %s: record %d of %d", name.c_str(), i, static_cast<int>(n));
      const RecordBuffer& buffer = b.records[k];
      if (buffer.length() != 0 &&
          std::fwrite(buffer.data(), 1, buffer.length(), text.stream()) != buffer.length()) {
        sayProblem("%s: write failed: %s", textPath, std::strerror(errno));
        return false;
      }
    }
    return true;
  };
  {
    // The scope ends the helpers before the commit. On false, load or store has already printed
    // the reason.
    WorkerPool workers;
    if (!runBatches(workers, batches.get(), load, transform, store)) return ExitStatus::ioFailure;
  }
  if (!text.commit()) {
    sayProblem("%s: write failed: %s", textPath, text.errorText());
    return ExitStatus::ioFailure;
  }
  if (anyDamage) {
    sayProblem("%s: damaged records; the text holds what could be decoded", databasePath);
    return ExitStatus::badDatabase;
  }
  return ExitStatus::success;
}

}  // namespace quillon
