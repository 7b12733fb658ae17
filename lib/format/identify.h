// What a file is, from its first bytes: a Palm database of one kind or
// another, or not one at all; and what a text given to the writer looks
// like when it is no plain text. Pure: the caller reads the bytes and says
// what it makes of the answer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace quillon {

enum class DatabaseKind {
  tooShort,          // shorter than a database header
  listDoesNotFit,    // the record list runs past the file or out of order
  noTypeAndCreator,  // the type and creator are not printable
  eText,             // TEXt/REAd, or TEXt/TlDc, which keeps the same layout
  mobipocket,        // BOOK/MOBI
  eReader,           // PNRd/PPrs
  plucker,           // Data/Plkr
  zTxt,              // zTXT/GPlm
  iSilo,             // ToGo/ToGo, SDoc/SilX
  resource,          // a resource database: an application, a library, a hack
  other,             // some other Palm database
};

struct DatabaseIdentity {
  DatabaseKind kind = DatabaseKind::tooShort;
  std::array<char, 4> type{};
  std::array<char, 4> creator{};
  std::uint16_t recordCount = 0;
  // Of an e-text's record 0, when its first bytes were given.
  bool encrypted = false;   // longer than 16 bytes, the encryption field 1 or 2
  bool mobiHeader = false;  // "MOBI" at its byte 16
};

// Whether the kind is a Palm database at all.
inline bool isPalmDatabase(DatabaseKind kind) {
  return kind != DatabaseKind::tooShort && kind != DatabaseKind::listDoesNotFit &&
         kind != DatabaseKind::noTypeAndCreator;
}

// start: the first bytes of the file, as many as the caller has (the
// header and the record list are checked as far as they are there);
// fileSize: the whole file's size.
DatabaseIdentity identifyDatabase(std::span<const std::uint8_t> start, std::uint64_t fileSize);

// Record 0 of an e-text: its first bytes (up to 20 are looked at) and its
// whole length. Sets encrypted and mobiHeader.
void inspectRecordZero(std::span<const std::uint8_t> bytes, std::uint64_t length,
                       DatabaseIdentity& identity);

// The kind as a noun: "a Mobipocket book", "an eReader book", ...; for a
// file that is no Palm database, "not a Palm database".
const char* kindName(DatabaseKind kind);

// What the file is, for a line "<path>: WHAT": "not a Palm database (...)"
// or "a ... database (type X, creator Y), not an e-text".
std::string describeDatabase(const DatabaseIdentity& identity);

// Whether the first bytes of a file that is no Palm database read as a
// text: some bytes, none of them a control byte other than tab, line
// feed, form feed, carriage return and the old end-of-file mark (0x1A).
bool looksLikeText(std::span<const std::uint8_t> start);

enum class TextLook {
  plain,         // nothing to say
  utf8Bom,       // starts with a UTF-8 byte order mark
  utf8,          // valid UTF-8 with at least one character of more than one byte
  epub,          // a ZIP file holding an EPUB book
  zip,           // another ZIP file
  pdf,           // "%PDF-"
  rtf,           // "{\rtf"
  html,          // "<!DOCTYPE html" or "<html" near the start
  palmDatabase,  // a Palm database: see the identity
};

struct TextLookResult {
  TextLook look = TextLook::plain;
  DatabaseIdentity database;  // for palmDatabase
};

// start: the first bytes of a text, up to kTextLookBytes; whole: whether
// they are the whole text (a UTF-8 sequence cut at the end of a longer
// text then still counts as UTF-8).
inline constexpr std::size_t kTextLookBytes = 64 * 1024;
TextLookResult lookAtText(std::span<const std::uint8_t> start, std::uint64_t fileSize);

}  // namespace quillon
