// The database file: a 78-byte header, a record list of 8-byte entries, two
// zero bytes, record 0 (16 bytes of text information), then the text
// records back to back. Numbers are big-endian on disk.
//
//   offset            size         content
//   0                 78           DatabaseHeader
//   78                8 * (n + 1)  RecordEntry for record 0 and text records 1..n
//   78 + 8 * (n + 1)  2            zero
//   80 + 8 * (n + 1)  16           TextInfoRecord
//   96 + 8 * (n + 1)  rest         text records
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quillon {

inline constexpr std::size_t kHeaderSize = 78;
inline constexpr std::size_t kEntrySize = 8;
inline constexpr std::size_t kGapSize = 2;
inline constexpr std::size_t kTextInfoSize = 16;
inline constexpr std::size_t kNameSize = 32;
inline constexpr std::uint32_t kTextRecordSize = 4096;

// Offsets of the header fields the reader looks at.
inline constexpr std::size_t kTypeOffset = 60;
inline constexpr std::size_t kCreatorOffset = 64;
inline constexpr std::size_t kAttributesOffset = 32;
// The header's attribute bit of a resource database (an application, a
// library), whose record list holds 10-byte resource entries.
inline constexpr std::uint16_t kResourceAttribute = 0x0001;
inline constexpr std::size_t kResourceEntrySize = 10;
inline constexpr std::size_t kRecordCountOffset = 76;

inline constexpr std::array<std::uint8_t, 4> kDatabaseType = {'T', 'E', 'X', 't'};
inline constexpr std::array<std::uint8_t, 4> kDatabaseCreator = {'R', 'E', 'A', 'd'};

// Both date fields hold this fixed stamp; the clock is never consulted.
inline constexpr std::uint32_t kFixedDate = 0x06D144AE;

// Record attributes: the dirty bit, with the category in the low four bits.
inline constexpr std::uint8_t kDirtyAttribute = 0x40;
inline constexpr std::uint32_t kFirstUniqueId = 0x6F8000;

inline constexpr std::uint16_t kStoredVersion = 1;
inline constexpr std::uint16_t kCompressedVersion = 2;

// The record count is 16 bits and the writer numbers records as signed
// 16-bit values, so a text may have at most 32768 records.
inline constexpr std::uint64_t kMaxTextSize = 32768ull * kTextRecordSize - 1;

// Offsets are 32 bits: a database read from a pipe is taken up to this
// size, and a larger one is refused.
inline constexpr std::uint64_t kMaxDatabaseSize = 1ull << 32;

struct DatabaseHeader {
  std::array<std::uint8_t, kNameSize> name{};  // zero-terminated; byte 31 always zero
  std::uint16_t attributes = 0;
  std::uint16_t version = 0;
  std::uint32_t creationDate = kFixedDate;
  std::uint32_t modificationDate = kFixedDate;
  std::uint32_t lastBackupDate = 0;
  std::uint32_t modificationNumber = 0;
  std::uint32_t appInfoOffset = 0;
  std::uint32_t sortInfoOffset = 0;
  std::array<std::uint8_t, 4> type = kDatabaseType;
  std::array<std::uint8_t, 4> creator = kDatabaseCreator;
  std::uint32_t uniqueIdSeed = 0;
  std::uint32_t nextRecordList = 0;
  std::uint16_t recordCount = 0;
};

struct RecordEntry {
  std::uint32_t offset = 0;
  std::uint8_t attributes = kDirtyAttribute;
  std::uint32_t uniqueId = 0;  // 24 bits on disk
};

struct TextInfoRecord {
  std::uint16_t compressionVersion = kCompressedVersion;
  std::uint16_t spare = 0;
  std::uint32_t textLength = 0;
  std::uint16_t recordCount = 0;
  std::uint16_t recordSize = kTextRecordSize;
  std::uint32_t spare2 = 0;
};

// Field by field into their on-disk form.
std::array<std::uint8_t, kHeaderSize> serialize(const DatabaseHeader& h);
std::array<std::uint8_t, kEntrySize> serialize(const RecordEntry& e);
std::array<std::uint8_t, kTextInfoSize> serialize(const TextInfoRecord& t);

// The list entry of record k for the given category.
RecordEntry makeRecordEntry(std::uint32_t offset, std::int16_t category, std::uint16_t k);

}  // namespace quillon
