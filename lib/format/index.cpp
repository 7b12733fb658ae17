#include "format/index.h"

#include <algorithm>
#include <cstring>

#include "format/byte_order.h"
#include "format/identify.h"
#include "text/text_transform.h"

namespace quillon {

const char* faultReason(IndexFault fault) {
  switch (fault) {
    case IndexFault::noRecords:
      return "the header counts no records, not even record 0";
    case IndexFault::listPastEnd:
      return "the file is shorter than its record list";
    case IndexFault::record0PastEnd:
      return "record 0 lies past the end of the file";
    case IndexFault::offsetsBackwards:
      return "the record offsets run backwards";
    case IndexFault::none:
    case IndexFault::notTextDatabase:
      break;
  }
  return nullptr;
}

bool isTextDatabaseHeader(const std::uint8_t* header) {
  const std::uint8_t* creator = header + kCreatorOffset;
  const bool eTextCreator =
      std::memcmp(creator, kDatabaseCreator.data(), 4) == 0 || std::memcmp(creator, "TlDc", 4) == 0;
  return eTextCreator && std::memcmp(header + kTypeOffset, kDatabaseType.data(), 4) == 0;
}

IndexFault readHeader(const std::uint8_t* header, std::size_t got, std::uint64_t size,
                      std::uint16_t& count) {
  if (got < kHeaderSize || !isTextDatabaseHeader(header)) return IndexFault::notTextDatabase;
  count = loadBE16(header + kRecordCountOffset);
  if (count == 0) return IndexFault::noRecords;
  const std::uint64_t listEnd = kHeaderSize + std::uint64_t{kEntrySize} * count;
  if (listEnd > size) return IndexFault::listPastEnd;
  return IndexFault::none;
}

IndexFault readRecordList(const std::uint8_t* list, std::uint16_t count, std::uint64_t size,
                          DatabaseIndex& index) {
  index.size = size;
  index.offsets.resize(count);
  for (std::size_t k = 0; k < count; ++k) index.offsets[k] = loadBE32(list + kEntrySize * k);
  const std::vector<std::uint32_t>& offsets = index.offsets;
  if (std::uint64_t{offsets[0]} + 1 >= size) return IndexFault::record0PastEnd;
  // Offsets past the end of the file are those of a file cut short, which
  // the plan of the records deals with.
  for (std::size_t k = 2; k < count; ++k) {
    if (offsets[k] < offsets[k - 1]) return IndexFault::offsetsBackwards;
  }
  return IndexFault::none;
}

namespace {

// The bytes record 0 has before the next record or the end of the file.
std::uint64_t recordZeroLength(const DatabaseIndex& index) {
  const std::uint64_t size = index.size;
  const std::uint64_t start = index.offsets[0];
  const std::uint64_t end =
      std::min<std::uint64_t>(index.offsets.size() > 1 ? index.offsets[1] : size, size);
  return end > start ? end - start : 0;
}

}  // namespace

std::size_t textInfoWanted(const DatabaseIndex& index) {
  const auto look = std::min<std::uint64_t>(kRecordZeroLook, recordZeroLength(index));
  return std::max<std::size_t>(static_cast<std::size_t>(look), 2);
}

void readTextInfo(const std::uint8_t* info, std::size_t got, DatabaseIndex& index) {
  const std::uint64_t length = recordZeroLength(index);
  const auto look = static_cast<std::size_t>(std::min<std::uint64_t>(kRecordZeroLook, length));
  DatabaseIdentity identity;
  inspectRecordZero(std::span<const std::uint8_t>(info, std::min(got, look)), length, identity);
  index.encrypted = identity.encrypted;
  index.mobiHeader = identity.mobiHeader;
  // Only the low byte of the compression version counts.
  index.version = got >= 2 ? info[1] : 0;
  // The count of text records, where record 0 is long enough to hold it.
  index.hasTextLength = got >= 8 && length >= 8;
  index.textLength = index.hasTextLength ? loadBE32(info + 4) : 0;
  index.recordSize = got >= 12 && length >= 12 ? loadBE16(info + 10) : 0;
  const bool holdsCount = got >= 10 && std::min<std::uint64_t>(kTextInfoSize, length) >= 10;
  index.textRecords = holdsCount ? loadBE16(info + 8) : 0;
}

std::string printableName(const std::uint8_t* field, const Charset* set) {
  std::vector<std::uint8_t> name;
  for (std::size_t i = 0; i < kNameSize && field[i] != 0; ++i) {
    std::uint8_t c = field[i];
    // C1 controls too, which a set without a character there reads as such.
    const bool control = c < 0x20 || c == 0x7F || (set && !holdsCharacter(*set, c) && c < 0xA0);
    name.push_back(control ? '?' : c);
  }
  if (!set) return std::string(name.begin(), name.end());
  std::vector<std::uint8_t> utf8;
  charsetToUtf8(*set, name.data(), name.size(), utf8);
  return std::string(utf8.begin(), utf8.end());
}

RecordPlan planDecode(const DatabaseIndex& index) {
  RecordPlan plan;
  plan.index = &index;
  const auto after0 = static_cast<std::uint16_t>(index.offsets.size() - 1);
  plan.n = after0;
  // Other programs keep bookmarks or notes in records after the text, and
  // record 0 then counts only the text records. A count of 0, or one that
  // is not smaller, says nothing of the kind.
  if (index.textRecords >= 1 && index.textRecords < after0) {
    plan.n = index.textRecords;
    plan.leftOut = static_cast<std::uint16_t>(after0 - plan.n);
  }
  plan.decoded = plan.n;
  // A file cut short: the records wholly in it, then the one it ends in
  // (the last record runs to the end of the file, so only its start can
  // lie beyond it).
  for (std::uint16_t k = 1; k <= plan.n; ++k) {
    const std::uint64_t next = k < after0 ? index.offsets[k + 1] : index.offsets[k];
    if (next > index.size) {
      plan.decoded = k;
      plan.cutInside = k;
      break;
    }
  }
  // Every version but 1, stored, is read as compressed.
  plan.compressed = index.version != kStoredVersion;
  return plan;
}

}  // namespace quillon
