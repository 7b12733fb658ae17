#include "format/identify.h"

#include <algorithm>
#include <cstring>

#include "format/byte_order.h"
#include "format/layout.h"
#include "text/utf8_to_charset.h"

namespace quillon {
namespace {

// Five bytes hold four letters and the literal's closing zero. Lookups compare four, since
// DatabaseIdentity stores no terminator.
struct KnownKind {
  const char type[5];
  const char creator[5];
  DatabaseKind kind;
};

constexpr KnownKind kKnownKinds[] = {
    {"TEXt", "REAd", DatabaseKind::eText},      {"TEXt", "TlDc", DatabaseKind::eText},
    {"BOOK", "MOBI", DatabaseKind::mobipocket}, {"PNRd", "PPrs", DatabaseKind::eReader},
    {"Data", "Plkr", DatabaseKind::plucker},    {"zTXT", "GPlm", DatabaseKind::zTxt},
    {"ToGo", "ToGo", DatabaseKind::iSilo},      {"SDoc", "SilX", DatabaseKind::iSilo},
};

// Reads four bytes unchecked, so the caller must have made sure of the header's length. A space
// (0x20) passes.
bool printable(const std::uint8_t* p) {
  for (int i = 0; i < 4; ++i) {
    if (p[i] < 0x20 || p[i] > 0x7E) return false;
  }
  return true;
}

// Case-insensitive search for an ASCII word in the bytes.
bool containsWord(std::span<const std::uint8_t> bytes, std::string_view word) {
  if (bytes.size() < word.size()) return false;
  for (std::size_t i = 0; i + word.size() <= bytes.size(); ++i) {
    std::size_t k = 0;
    while (k < word.size()) {
      std::uint8_t b = bytes[i + k];
      // The bytes are folded but the word is not, so it must be given in lower case: "<HTML" in a
      // file matches "<html", while a capital in the word would match nothing.
      if (b >= 'A' && b <= 'Z') b = static_cast<std::uint8_t>(b - 'A' + 'a');
      if (b != static_cast<std::uint8_t>(word[k])) break;
      ++k;
    }
    if (k == word.size()) return true;
  }
  return false;
}

bool startsWith(std::span<const std::uint8_t> bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() &&
         std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

// Valid UTF-8 throughout, with at least one sequence of more than one
// byte; a sequence cut by the end of the bytes counts when more follow.
bool looksUtf8(std::span<const std::uint8_t> bytes, bool more) {
  bool multiByte = false;
  for (std::size_t i = 0; i < bytes.size();) {
    if (bytes[i] < 0x80) {
      ++i;
      continue;
    }
    std::size_t skip = 0;
    std::size_t length = utf8SequenceAt(bytes.data() + i, bytes.size() - i, skip);
    // A bad sequence is forgiven when it reaches exactly to the end of the sample and the file
    // goes on. With 100 bytes, a skip of 2 at i = 98 passes and at i = 90 fails. The cut sequence
    // itself counts as the multi-byte one, so multiByte is not consulted.
    if (length == 0) return more && i + skip == bytes.size() && skip < 4;
    multiByte = true;
    i += length;
  }
  return multiByte;
}

}  // namespace

DatabaseIdentity identifyDatabase(std::span<const std::uint8_t> start, std::uint64_t fileSize) {
  DatabaseIdentity id;
  if (start.size() < kHeaderSize || fileSize < kHeaderSize) return id;
  const std::uint8_t* h = start.data();
  std::memcpy(id.type.data(), h + kTypeOffset, 4);
  std::memcpy(id.creator.data(), h + kCreatorOffset, 4);
  id.recordCount = loadBE16(h + kRecordCountOffset);
  // The type and creator first: they are in the header, which is all a
  // pipe refused at once brings.
  id.kind = DatabaseKind::noTypeAndCreator;
  if (!printable(h + kTypeOffset) || !printable(h + kCreatorOffset)) return id;
  DatabaseKind kind = DatabaseKind::other;
  for (const KnownKind& known : kKnownKinds) {
    if (std::memcmp(known.type, id.type.data(), 4) == 0 &&
        std::memcmp(known.creator, id.creator.data(), 4) == 0) {
      kind = known.kind;
    }
  }
  // A resource database lists 10-byte entries (type, id, offset) instead;
  // a known kind keeps its own layout whatever the bit says.
  const bool resource =
      kind == DatabaseKind::other && (loadBE16(h + kAttributesOffset) & kResourceAttribute) != 0;
  const std::size_t entrySize = resource ? kResourceEntrySize : kEntrySize;
  const std::size_t offsetAt = resource ? 6 : 0;
  const std::uint64_t listEnd = kHeaderSize + std::uint64_t{entrySize} * id.recordCount;
  id.kind = DatabaseKind::listDoesNotFit;
  if (listEnd > fileSize) return id;
  // Each entry the caller gave must point into the file, past the list,
  // and no entry before the one after it.
  std::uint64_t previous = listEnd;
  for (std::size_t k = 0; k < id.recordCount; ++k) {
    const std::size_t at = kHeaderSize + entrySize * k + offsetAt;
    if (at + 4 > start.size()) break;
    const std::uint32_t offset = loadBE32(h + at);
    if (offset < previous || offset > fileSize) return id;
    previous = offset;
  }
  id.kind = resource ? DatabaseKind::resource : kind;
  // Record 0, when the caller's bytes reach it.
  if (id.kind == DatabaseKind::eText && id.recordCount >= 1 && kHeaderSize + 8 <= start.size()) {
    const std::uint32_t first = loadBE32(h + kHeaderSize);
    std::uint64_t end = fileSize;
    if (id.recordCount >= 2 && kHeaderSize + 12 <= start.size())
      end = loadBE32(h + kHeaderSize + 8);
    if (first < start.size() && end >= first) {
      const std::size_t have = std::min<std::size_t>(start.size() - first, 20);
      inspectRecordZero(start.subspan(first, have), end - first, id);
    }
  }
  return id;
}

void inspectRecordZero(std::span<const std::uint8_t> bytes, std::uint64_t length,
                       DatabaseIdentity& identity) {
  // In a 16-byte record 0 bytes 12 and 13 hold the reading position; the
  // longer record 0 of the Mobipocket layout keeps its encryption there.
  if (length > kTextInfoSize && bytes.size() >= 14) {
    const std::uint16_t encryption = loadBE16(bytes.data() + 12);
    identity.encrypted = encryption == 1 || encryption == 2;
  }
  identity.mobiHeader = bytes.size() >= 20 && std::memcmp(bytes.data() + 16, "MOBI", 4) == 0;
}

const char* kindName(DatabaseKind kind) {
  switch (kind) {
    case DatabaseKind::tooShort:
    case DatabaseKind::listDoesNotFit:
    case DatabaseKind::noTypeAndCreator:
      return "not a Palm database";
    case DatabaseKind::eText:
      return "a PalmDOC e-text";
    case DatabaseKind::mobipocket:
      return "a Mobipocket book";
    case DatabaseKind::eReader:
      return "an eReader book";
    case DatabaseKind::plucker:
      return "a Plucker document";
    case DatabaseKind::zTxt:
      return "a zTXT e-text";
    case DatabaseKind::iSilo:
      return "an iSilo document";
    case DatabaseKind::resource:
      return "a resource database (an application or library)";
    case DatabaseKind::other:
      break;
  }
  return "a Palm database of another kind";
}

std::string describeDatabase(const DatabaseIdentity& identity) {
  switch (identity.kind) {
    case DatabaseKind::tooShort:
      return "not a Palm database (too short for a database header)";
    case DatabaseKind::listDoesNotFit:
      return "not a Palm database (its record list does not fit the file)";
    case DatabaseKind::noTypeAndCreator:
      return "not a Palm database (no printable type and creator)";
    case DatabaseKind::resource:
      return "a Palm resource database (an application or library), not an e-text";
    default:
      break;
  }
  std::string s = kindName(identity.kind);
  s += " (type " + std::string(identity.type.data(), 4) + ", creator " +
       std::string(identity.creator.data(), 4) + ")";
  if (identity.kind != DatabaseKind::eText) s += ", not a PalmDOC e-text";
  return s;
}

bool looksLikeText(std::span<const std::uint8_t> start) {
  for (std::uint8_t b : start) {
    if (b < 0x20 && b != '\t' && b != '\n' && b != '\f' && b != '\r' && b != 0x1A) return false;
    if (b == 0x7F) return false;
  }
  return !start.empty();
}

TextLookResult lookAtText(std::span<const std::uint8_t> start, std::uint64_t fileSize) {
  TextLookResult r;
  if (startsWith(start, "\xEF\xBB\xBF")) {
    r.look = TextLook::utf8Bom;
  } else if (startsWith(start, "PK\x03\x04")) {
    // A ZIP entry's name starts at byte 30. An EPUB's first entry is "mimetype", stored
    // uncompressed, so its content follows at 30 + 8 = 38 and ends at 38 + 20 = 58. With an extra
    // field in between, the file is reported as a plain ZIP.
    const bool epub = start.size() >= 58 && std::memcmp(start.data() + 30, "mimetype", 8) == 0 &&
                      std::memcmp(start.data() + 38, "application/epub+zip", 20) == 0;
    r.look = epub ? TextLook::epub : TextLook::zip;
  } else if (startsWith(start, "%PDF-")) {
    r.look = TextLook::pdf;
  } else if (startsWith(start, "{\\rtf")) {
    r.look = TextLook::rtf;
  } else if (containsWord(start.first(std::min<std::size_t>(start.size(), 1024)),
                          "<!doctype html") ||
             containsWord(start.first(std::min<std::size_t>(start.size(), 1024)), "<html")) {
    r.look = TextLook::html;
  } else {
    r.database = identifyDatabase(start, fileSize);
    // A text could pass for a header only by chance: a real one also ends
    // its name with a zero byte and lists at least one record.
    const bool named =
        start.size() >= kNameSize && std::memchr(start.data(), 0, kNameSize) != nullptr;
    // When this fails, database stays filled in, so callers must go by look and not by the
    // identity's kind.
    if (isPalmDatabase(r.database.kind) && named && r.database.recordCount >= 1) {
      r.look = TextLook::palmDatabase;
    } else if (looksUtf8(start, fileSize > start.size())) {
      r.look = TextLook::utf8;
    }
  }
  return r;
}

}  // namespace quillon
