// zTXT, the e-text of zlib-compressed records: its record 0 and bookmark
// layout, and the writer. The reader is readZtxt (palm_book.h).
//
// Record 0 (32 bytes): version (two bytes, major and minor: 1.44 is
// 0x012C), text records, text size (4 bytes), record size, bookmark count,
// bookmark record, annotation count, annotation record, flags (one byte;
// 0x01 random access, 0x02 records of unequal size), a spare byte, the
// CRC-32 of the text records as stored, padding. Each bookmark (and each
// annotation's index entry) is a 4-byte text offset and a 20-byte title.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "palm/palm_book.h"

namespace quillon {

inline constexpr std::uint16_t kZtxtVersion = 0x012C;
inline constexpr std::size_t kZtxtRecord0Size = 32;
inline constexpr std::size_t kZtxtRecordSize = 8192;  // text bytes per record
inline constexpr std::size_t kZtxtMarkSize = 24;
inline constexpr std::size_t kZtxtTitleSize = 20;  // with its zero byte
inline constexpr std::uint8_t kZtxtRandomAccess = 0x01;
inline constexpr std::uint8_t kZtxtNonUniform = 0x02;

struct ZtxtWriteOptions {
  std::span<const std::uint8_t> name;  // the stored name, at most 31 bytes, in the text's set
  std::int16_t category = 0;           // low four bits stored
  // Sorted by offset; names in the text's set, cut to 19 bytes.
  std::vector<PalmBookmark> bookmarks;
};

enum class ZtxtWriteStatus { ok, tooLarge, noMemory };

// The database of a text, in random-access mode: each record holds
// kZtxtRecordSize bytes of text (the last what is left), compressed in one
// zlib stream with a full flush after each record, so that a reader can
// start at any record once the first is read. out is replaced.
ZtxtWriteStatus writeZtxt(std::span<const std::uint8_t> text, const ZtxtWriteOptions& options,
                          std::vector<std::uint8_t>& out);

}  // namespace quillon
