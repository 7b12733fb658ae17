// Reading a database's header and record list, which may come from
// anywhere: every field is checked before the records are touched. The
// checks take the bytes from the caller, so that a file and a block in
// memory are read by the same rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "format/layout.h"
#include "text/charset.h"

namespace quillon {

// What the header and the record list say, once they are found sound.
struct DatabaseIndex {
  std::string name;                    // fit for a terminal
  std::vector<std::uint32_t> offsets;  // entry k's offset, k = 0 for record 0
  std::uint8_t version = 0;            // low byte of record 0's compression version
  std::uint16_t textRecords = 0;       // record 0's count of text records
  std::uint32_t textLength = 0;        // record 0's text length
  bool hasTextLength = false;          // record 0 is long enough to hold it
  std::uint16_t recordSize = 0;        // record 0's size of a text record, 0 when it has none
  std::uint64_t size = 0;              // of the whole database
  bool encrypted = false;              // record 0 says the text is encrypted (DRM)
  bool mobiHeader = false;             // record 0 carries a Mobipocket header
};

// Why a database is refused.
enum class IndexFault {
  none,
  notTextDatabase,   // short header, or not type "TEXt" and creator "REAd"
  noRecords,         // the header counts no records
  listPastEnd,       // the record list runs past the end
  record0PastEnd,    // record 0 starts at or past the last byte
  offsetsBackwards,  // a text record starts before the one before it
};

// Whether a header's type and creator name an e-text database (the usual
// creator, or TealDoc's, which keeps the same layout); a reader of a stream
// can refuse one that does not as soon as the header is in.
bool isTextDatabaseHeader(const std::uint8_t* header);

// The line that says why, or null where the refusal says it all.
const char* faultReason(IndexFault fault);

// The header's got bytes (the first 78 of a database of size bytes): the
// type, the creator and the record count. Sets count.
IndexFault readHeader(const std::uint8_t* header, std::size_t got, std::uint64_t size,
                      std::uint16_t& count);

// The count entries of the record list, which follow the header. Sets the
// index's offsets and size.
IndexFault readRecordList(const std::uint8_t* list, std::uint16_t count, std::uint64_t size,
                          DatabaseIndex& index);

// Record 0's bytes looked at: the text information and a Mobipocket
// header's mark at byte 16.
inline constexpr std::size_t kRecordZeroLook = 20;

// How many bytes of record 0, from its offset, readTextInfo wants (at most
// kRecordZeroLook, at least the two of the version).
std::size_t textInfoWanted(const DatabaseIndex& index);

// Record 0's got bytes: the compression version, where record 0 is long
// enough its count of text records, and whether it is encrypted or a
// Mobipocket header.
void readTextInfo(const std::uint8_t* info, std::size_t got, DatabaseIndex& index);

// The name from an untrusted header, fit for a terminal: at most 32 bytes,
// up to the first zero byte, control bytes shown as '?'; with a set, read
// in it as UTF-8.
std::string printableName(const std::uint8_t* field, const Charset* set);

// Which records are text, where each one ends, and where the database does.
struct RecordPlan {
  std::uint16_t n = 0;          // text records: entries 1 to n
  std::uint16_t decoded = 0;    // records to decode: n, or up to the one the file ends in
  std::uint16_t cutInside = 0;  // the record the file ends inside (or before), or 0
  std::uint16_t leftOut = 0;    // records after the text (bookmarks, notes)
  bool compressed = true;

  // Record k (1 <= k <= n) is the bytes [start(k), end(k)) of the database.
  const DatabaseIndex* index = nullptr;
  std::uint64_t start(std::size_t k) const {
    return std::min<std::uint64_t>(index->offsets[k], index->size);
  }
  std::uint64_t end(std::size_t k) const {
    // The last record runs to the end of the file, so bytes appended after
    // it belong to it; a text followed by other records ends where the
    // next one begins.
    bool last = k + 1 == index->offsets.size();
    return last ? index->size : std::min<std::uint64_t>(index->offsets[k + 1], index->size);
  }
  // Whether the file ends before the record it is cut in starts.
  bool cutBefore() const { return cutInside != 0 && index->offsets[cutInside] >= index->size; }
};

RecordPlan planDecode(const DatabaseIndex& index);

}  // namespace quillon
