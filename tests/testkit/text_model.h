// The line-end rules of the runs, written out plainly: what the clean-up
// makes of one 4096-byte piece of a text, what the expansion makes of one
// decoded record, and what a whole text becomes through a database and
// back. Shares no code with the program's transforms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "testkit/bytes.h"

namespace quillon::testkit {

// The writer cuts the raw file into pieces of this size, before any clean-up.
inline constexpr std::size_t kPieceSize = 4096;

// The bytes 0x00..0x08 dropped; CR LF and a lone CR made LF, the test for
// the LF looking at the input. A CR that ends the piece is half of a pair
// when lfFollows (the next piece begins with LF).
Bytes cleanPiece(const std::uint8_t* piece, std::size_t n, bool lfFollows = false);
Bytes cleanPiece(const Bytes& piece, bool lfFollows = false);

// Every LF made CR LF, except one that follows a CR (crBefore: the record
// before ended with CR); everything else, CR included, as it is.
Bytes expandRecord(const std::uint8_t* record, std::size_t n, bool crBefore = false);
Bytes expandRecord(const Bytes& record, bool crBefore = false);

// The text records a database holds before compression: each piece of the
// text, cleaned unless binary.
std::vector<Bytes> textRecords(const std::uint8_t* text, std::size_t n, bool binary);
std::vector<Bytes> textRecords(const Bytes& text, bool binary);

// What reading back a database written from text gives: its records,
// expanded unless read in binary, end to end.
Bytes textReadBack(const std::uint8_t* text, std::size_t n, bool writtenBinary, bool readBinary);
Bytes textReadBack(const Bytes& text, bool writtenBinary, bool readBinary);

}  // namespace quillon::testkit
