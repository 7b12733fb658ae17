// What a text's database looks like before its records are made: the
// record count, the header, record 0, and where each record would start if
// every text record were 4096 bytes long (the placeholders, which the real
// offsets replace as the records are made).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "format/layout.h"
#include "text/text_transform.h"

namespace quillon {

struct EncodePlan {
  std::uint16_t n = 0;          // text records
  std::uint16_t bookmarks = 0;  // bookmark records after them
  DatabaseHeader header;
  TextInfoRecord info;
  std::vector<std::uint32_t> offsets;  // entry k, k = 0 for record 0
};

// A text of textSize bytes (at most kMaxTextSize) named name, which is cut
// to 31 bytes, with `bookmarks` bookmark records after the text records
// (at most the room the record count leaves). The text length of record 0
// is textSize; a writer that cleans the text replaces it with the bytes
// the records hold.
EncodePlan planEncode(std::uint64_t textSize, std::span<const std::uint8_t> name, bool compress,
                      std::size_t bookmarks = 0);

// The story name as stored before the cut: in the handheld's set when the
// text is UTF-8 (transform.utf8), the bytes given otherwise.
std::vector<std::uint8_t> storyNameBytes(std::string_view name, const TextOptions& transform);

// The stored name as the user reads it: back in UTF-8 when the text is.
std::string shownName(const DatabaseHeader& header, const TextOptions& transform);

// Bytes from the start of the file to the end of record 0.
std::size_t layoutSize(const EncodePlan& plan);

// Where the bytes that change once the real offsets are known begin: the
// entry of record 1. From there to layoutSize the entries of the text
// records, the gap and record 0 follow each other.
inline constexpr std::size_t kPatchOffset = kHeaderSize + kEntrySize;

// The header, the record list as the plan has it, the two zero bytes and
// record 0, into out, which holds layoutSize(plan) bytes.
void serializeLayout(const EncodePlan& plan, std::int16_t category, std::uint8_t* out);
std::vector<std::uint8_t> serializeLayout(const EncodePlan& plan, std::int16_t category);

}  // namespace quillon
