// The other Palm books read whole to text: zTXT (zlib-compressed e-texts),
// eReader (PML markup) and Mobipocket (HTML markup). Each reader takes the
// database's bytes and gives its text, its bookmarks, what a run would say
// and a status; nothing is printed. Every size and count in a file is
// checked before it is used: a damaged or hostile book gives the text that
// could be read, a warning, and never more output than the limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "format/identify.h"
#include "text/charset.h"

namespace quillon {

struct PalmReadOptions {
  // The text in UTF-8 (else in the bytes of the book's own set).
  bool utf8 = false;
  // The set of a book that does not name its own (zTXT); nullptr: Palm OS Latin.
  const Charset* charset = nullptr;
  // The most text bytes to give; 0: the format's limit (kPalmTextLimit).
  std::size_t maxOutput = 0;
};

// No Palm book holds more text than a PalmDOC database can.
inline constexpr std::size_t kPalmTextLimit = std::size_t{128} << 20;

enum class PalmStatus {
  ok,
  damaged,     // part of the book could not be read; the text holds the rest
  truncated,   // the file ends early; the text holds what it has
  unreadable,  // not a book of its kind, or nothing in it can be read
  encrypted,   // the text is encrypted (DRM)
  tooLarge,    // the text is longer than the limit; the text holds its start
};

struct PalmBookmark {
  std::uint64_t offset = 0;  // in the text given, in bytes
  std::string name;          // UTF-8
};

// What --info says of a book, read from its headers.
struct PalmBookInfo {
  DatabaseKind kind = DatabaseKind::other;
  std::string name;         // the database's name, fit for a terminal
  std::size_t records = 0;  // records in the database
  std::size_t textRecords = 0;
  std::uint64_t textLength = 0;  // as the book's header states it
  std::string compression;       // "zlib, random access", "PalmDOC", "Huffman/CDIC", ...
  std::size_t bookmarks = 0;     // as the header counts them (zTXT, eReader chapters)
  std::size_t annotations = 0;   // zTXT
  bool encrypted = false;
  std::string charset;  // "windows-1252", "UTF-8", or "" where the book names none
  std::string format;   // e.g. "zTXT 1.44", "eReader (132-byte header)", "Mobipocket 6"
};

struct PalmBook {
  std::vector<std::uint8_t> text;
  std::vector<PalmBookmark> bookmarks;
  std::string messages;  // lines, each ending in a line feed
  PalmStatus status = PalmStatus::ok;
  PalmBookInfo info;
};

// The kinds read here.
bool isPalmBookKind(DatabaseKind kind);

// Reads a zTXT, eReader or Mobipocket book (Mobipocket also when it is a
// TEXt/REAd database whose record 0 carries a MOBI header). book is replaced.
PalmStatus readPalmBook(std::span<const std::uint8_t> database, const PalmReadOptions& options,
                        PalmBook& book);

PalmStatus readZtxt(std::span<const std::uint8_t> database, const PalmReadOptions& options,
                    PalmBook& book);
PalmStatus readEreader(std::span<const std::uint8_t> database, const PalmReadOptions& options,
                       PalmBook& book);
PalmStatus readMobipocket(std::span<const std::uint8_t> database, const PalmReadOptions& options,
                          PalmBook& book);

// The headers only, for --info: info is filled as far as the file allows;
// the status says whether it could be read at all.
PalmStatus describePalmBook(std::span<const std::uint8_t> database, PalmBookInfo& info);

// The message of an encrypted book.
inline constexpr const char* kEncryptedBookMessage =
    "the book is encrypted (DRM) and cannot be read";

}  // namespace quillon
