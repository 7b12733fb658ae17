/*
 * Turns the header, a list entry and record 0 into big-endian disk bytes one field at a time, so
 * that neither struct padding nor the machine's byte order reaches the file.
 */
#include "format/layout.h"

#include <algorithm>

#include "format/byte_order.h"

namespace quillon {

std::array<std::uint8_t, kHeaderSize> serialize(const DatabaseHeader& h) {
  std::array<std::uint8_t, kHeaderSize> b{};
  std::uint8_t* p = b.data();
  p = std::copy(h.name.begin(), h.name.end(), p);
  storeBE16(p, h.attributes), p += 2;
  storeBE16(p, h.version), p += 2;
  storeBE32(p, h.creationDate), p += 4;
  storeBE32(p, h.modificationDate), p += 4;
  storeBE32(p, h.lastBackupDate), p += 4;
  storeBE32(p, h.modificationNumber), p += 4;
  storeBE32(p, h.appInfoOffset), p += 4;
  storeBE32(p, h.sortInfoOffset), p += 4;
  // The fields before this take 32 + 2 * 2 + 6 * 4 = 60 bytes, which puts the type at kTypeOffset;
  // reordering or resizing a store moves all that follow.
  p = std::copy(h.type.begin(), h.type.end(), p);
  p = std::copy(h.creator.begin(), h.creator.end(), p);
  storeBE32(p, h.uniqueIdSeed), p += 4;
  storeBE32(p, h.nextRecordList), p += 4;
  storeBE16(p, h.recordCount);
  return b;
}

std::array<std::uint8_t, kEntrySize> serialize(const RecordEntry& e) {
  std::array<std::uint8_t, kEntrySize> b{};
  storeBE32(b.data(), e.offset);
  // Attributes and id share one word: 0x42 and 0x6F8001 give 0x426F8001. The mask keeps a wider id
  // out of the attribute byte.
  storeBE32(b.data() + 4, (std::uint32_t{e.attributes} << 24) | (e.uniqueId & 0xFFFFFF));
  return b;
}

std::array<std::uint8_t, kTextInfoSize> serialize(const TextInfoRecord& t) {
  std::array<std::uint8_t, kTextInfoSize> b{};
  storeBE16(b.data(), t.compressionVersion);
  storeBE16(b.data() + 2, t.spare);
  storeBE32(b.data() + 4, t.textLength);
  storeBE16(b.data() + 8, t.recordCount);
  storeBE16(b.data() + 10, t.recordSize);
  storeBE32(b.data() + 12, t.spare2);
  return b;
}

RecordEntry makeRecordEntry(std::uint32_t offset, std::int16_t category, std::uint16_t k) {
  RecordEntry e;
  e.offset = offset;
  // Only the category's low four bits count, so 18 is stored as 2, giving 0x42.
  e.attributes = static_cast<std::uint8_t>(kDirtyAttribute | (category & 15));
  e.uniqueId = kFirstUniqueId + k;
  return e;
}

}  // namespace quillon
