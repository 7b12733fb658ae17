// The books of other Palm kinds in the engine's decoder: zTXT, eReader and
// Mobipocket (BOOK/MOBI, or an e-text whose record 0 carries a MOBI
// header). Their records are not PalmDOC records one by one (a zlib stream
// over them all, Huffman tables in records of their own, markup), so such
// a database is gathered whole, within kMaxPalmBookDatabase, and read by
// the library's readers (palm/palm_book.h); its text then goes to the
// sink with the line ends of every other decoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/book.h"
#include "engine/decoder.h"

namespace quillon {

inline constexpr std::uint64_t kMaxPalmBookDatabase = std::uint64_t{256} << 20;

// From the database's first bytes (final: they are all of it). The kind is
// known from the header, an e-text's from its record 0's first 20 bytes.
PalmRoute palmRouteOf(std::span<const std::uint8_t> start, bool final);

// Of a whole database routed to the other kinds' readers: whether they
// read it. An e-text whose record 0 only looks like a Mobipocket header
// is read as the e-text its header says it is.
bool readsAsPalmBook(std::span<const std::uint8_t> database);

// Reads the whole book: messages and text to the sink, the figures to
// the report.
BookStatus decodePalmBook(std::span<const std::uint8_t> database, const DecodeSettings& settings,
                          BookSink& sink, BookReport& report);

}  // namespace quillon
