/*
 * Sorts a Palm database by its header and hands it to the reader or describer of its kind. Both
 * entry points go through kindOf, so a database is read and described as the same kind; other
 * kinds end here as unreadable.
 */
#include "palm/palm_book.h"

#include "palm/palm_records.h"

namespace quillon {

PalmStatus describeZtxt(std::span<const std::uint8_t> database, PalmBookInfo& info);
PalmStatus describeEreader(std::span<const std::uint8_t> database, PalmBookInfo& info);
PalmStatus describeMobipocket(std::span<const std::uint8_t> database, PalmBookInfo& info);

namespace {

// The kind by the header's type and creator (and a MOBI header in an e-text).
DatabaseKind kindOf(std::span<const std::uint8_t> database) {
  DatabaseIdentity id = identifyDatabase(database, database.size());
  // A Mobipocket book may carry the e-text type and creator. Without this test it would fall to
  // the default case and be refused.
  if (id.kind == DatabaseKind::eText && id.mobiHeader) return DatabaseKind::mobipocket;
  return id.kind;
}

}  // namespace

bool isPalmBookKind(DatabaseKind kind) {
  return kind == DatabaseKind::zTxt || kind == DatabaseKind::eReader ||
         kind == DatabaseKind::mobipocket;
}

PalmStatus readPalmBook(std::span<const std::uint8_t> database, const PalmReadOptions& options,
                        PalmBook& book) {
  switch (kindOf(database)) {
    case DatabaseKind::zTxt:
      return readZtxt(database, options, book);
    case DatabaseKind::eReader:
      return readEreader(database, options, book);
    case DatabaseKind::mobipocket:
      return readMobipocket(database, options, book);
    default:
      // No reader runs on this path, so the old contents of book are cleared here.
      book = PalmBook{};
      addMessage(book.messages, "not a zTXT, eReader or Mobipocket book");
      return book.status = PalmStatus::unreadable;
  }
}

PalmStatus describePalmBook(std::span<const std::uint8_t> database, PalmBookInfo& info) {
  // Cleared before dispatch, since describeZtxt sets its own fields and leaves the others alone.
  info = PalmBookInfo{};
  switch (kindOf(database)) {
    case DatabaseKind::zTxt:
      return describeZtxt(database, info);
    case DatabaseKind::eReader:
      return describeEreader(database, info);
    case DatabaseKind::mobipocket:
      return describeMobipocket(database, info);
    default:
      return PalmStatus::unreadable;
  }
}

}  // namespace quillon
