// Bookmarks: records after the text records, one bookmark each, that a
// document reader lists and jumps to. A record is 20 bytes: the name in 16
// bytes, NUL-padded (at most 15 bytes, so a NUL always ends it), then the
// big-endian 32-bit offset of the bookmark's first byte in the text as
// stored. Record 0's count of text records stays that of the text alone,
// which is how a reader finds the first bookmark (at that count + 1).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "text/charset.h"

namespace quillon {

inline constexpr std::size_t kBookmarkRecordSize = 20;
inline constexpr std::size_t kBookmarkNameField = 16;
inline constexpr std::size_t kBookmarkNameMost = kBookmarkNameField - 1;
// The record count of the header is 16 bits: record 0, the text records
// and the bookmarks share it.
inline constexpr std::uint32_t kMostRecords = 65535;

struct Bookmark {
  std::uint32_t offset = 0;  // in the text as stored
  std::string name;          // the stored bytes, in the text's set
};

// A name as stored, from bytes of the text: whitespace and control bytes
// folded to single spaces and trimmed, at most kBookmarkNameMost bytes.
// set: the single-byte set the text is written in (every byte is a
// character, so the cut may fall anywhere; a byte that holds no character
// of the set is dropped). Null: a text stored as given, whose set is not
// known: the cut keeps a UTF-8 sequence whole where the name is UTF-8.
std::string bookmarkName(std::string_view bytes, const Charset* set);

// How many bookmarks a database of textRecords text records has room for.
std::size_t bookmarkRoom(std::size_t textRecords);

// What tidyBookmarks changed, for the messages of a run.
struct BookmarkTidy {
  std::size_t renamed = 0;   // names that repeated one before them
  std::string firstRenamed;  // the first of them as stored
  std::size_t leftOut = 0;   // bookmarks past the room
  std::size_t room = 0;
};

// Sorts by offset (the order given among equal offsets), gives each name
// that repeats one before it a suffix ("~2", "~3", ...; the name cut to
// make room), and keeps the first `room` bookmarks. set as for
// bookmarkName, for the cut.
BookmarkTidy tidyBookmarks(std::vector<Bookmark>& marks, std::size_t room, const Charset* set);

// The lines a run says about it (each ending in a line feed), or "".
std::string tidyMessages(const BookmarkTidy& tidy);

std::array<std::uint8_t, kBookmarkRecordSize> serializeBookmark(const Bookmark& mark);

// A record after the text read as a bookmark: 20 bytes, a name of at least
// one byte without control bytes, ended by a NUL or by the field's end, and
// an offset inside a text of textLength bytes. False for anything else,
// which a reader leaves out as a record it does not know.
bool readBookmark(const std::uint8_t* record, std::size_t size, std::uint64_t textLength,
                  Bookmark& mark);

}  // namespace quillon
