// A whole book in memory: a text to the bytes of its database, and a
// database's bytes back to the text, by the same rules and to the same
// bytes as the program's runs on files. Nothing is printed: what a run
// would say is collected in a BookReport.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "text/text_transform.h"

namespace quillon {

struct BookOptions {
  bool compress = true;
  bool binary = false;        // no line-end or control-byte handling
  std::int16_t category = 0;  // only its low four bits are stored
  std::string_view name;      // the story name, when encoding
  TextOptions text;           // utf8 (with the set), unwrap
  bool lf = false;            // decoding: LF line ends stay as the records hold them
  std::size_t maxOutput = 0;  // the most bytes to make; 0: the format's limits
};

enum class BookStatus {
  ok,
  notUtf8,      // encoding under utf8: the text is not UTF-8
  tooLarge,     // the text or the database is larger than the format holds
  notDatabase,  // not an e-text database, or its index is unsound
  truncated,    // the database is cut short; the text holds what it has
  damaged,      // records are damaged; the text holds what could be decoded
  encrypted,    // the text is encrypted (DRM)
  noMemory,
};

// What a run says, as numbers and as the lines it prints (each ending in a
// line feed, without the path a run puts in front of its problems).
struct BookReport {
  std::string messages;
  std::string name;  // the stored name as shown
  std::string suggestedCharset;  // encoding: a set that would lose fewer characters, or ""
  std::size_t records = 0;
  std::size_t recordsDecoded = 0;
  std::size_t textLength = 0;
  std::uint64_t unmapped = 0;
  std::uint64_t firstUnmappedLine = 0;
  std::size_t recordsLeftOut = 0;
  std::size_t damagedRecords = 0;
  std::size_t cutRecord = 0;
  bool cutBefore = false;
  bool nameCut = false;
  int version = 0;
  bool unknownVersion = false;
};

// The database of text. out is replaced; on failure it is empty.
BookStatus encodeBook(std::span<const std::uint8_t> text, const BookOptions& options,
                      std::vector<std::uint8_t>& out, BookReport& report);

// The text of a database. out is replaced; on truncated and damaged it
// holds what could be decoded, on other failures it is empty.
BookStatus decodeBook(std::span<const std::uint8_t> database, const BookOptions& options,
                      std::vector<std::uint8_t>& out, BookReport& report);

}  // namespace quillon
