// The runs of the other Palm books: a zTXT, eReader or Mobipocket book to
// text (-d), and a text to a zTXT database (--ztxt). The book is read
// whole, bounded by the format's limits, and converted by the library.
#include "io/palm_run.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "engine/encoder.h"
#include "engine/messages.h"
#include "engine/palm_route.h"
#include "format/byte_order.h"
#include "format/index.h"
#include "format/layout.h"
#include "io/book_sink.h"
#include "io/console.h"
#include "io/failures.h"
#include "io/files.h"
#include "io/hints.h"
#include "io/identify_file.h"
#include "io/workers.h"
#include "palm/palm_book.h"
#include "palm/ztxt.h"
#include "text/charset.h"
#include "text/text_transform.h"

namespace quillon {

namespace {

// The size check of describePalmBookFile uses this name; the two functions above it use
// kMaxPalmBookDatabase directly, so the limit is the same for all three.
constexpr std::uint64_t kMaxBookDatabase = kMaxPalmBookDatabase;
// What palmRouteOf looks at: the header, and an e-text's record 0 start.
constexpr std::size_t kRouteLook = (1 << 20) + 64;

// Of the books routed to the whole-book readers, the Mobipocket ones: type
// BOOK, or an e-text with a MOBI header.
bool isMobipocket(const std::vector<std::uint8_t>& db) {
  // Reads four bytes at kTypeOffset without a length check, so db must hold a whole header. The
  // one call comes after decodePalmBook has ruled out notDatabase.
  const std::uint8_t* type = db.data() + kTypeOffset;
  return std::equal(type, type + 4, "BOOK") || std::equal(type, type + 4, "TEXt");
}

// A short read counts as a failure, and bytes then keeps its full size with an unfilled tail, so
// callers must not use it. Each caller compares size with the limit first, which bounds the
// allocation and the narrowing to size_t.
bool readWhole(InputFile& in, std::uint64_t size, std::vector<std::uint8_t>& bytes) {
  bytes.resize(static_cast<std::size_t>(size));
  std::size_t got = 0;
  return in.readAt(0, bytes.data(), bytes.size(), got) && got == bytes.size();
}

// Everything but ok and tooLarge, an encrypted book included, ends as badDatabase, in line with
// the statuses decodePalmBookFile returns.
ExitStatus statusOf(PalmStatus s) {
  switch (s) {
    case PalmStatus::ok:
      return ExitStatus::success;
    case PalmStatus::tooLarge:
      return ExitStatus::ioFailure;
    default:
      return ExitStatus::badDatabase;
  }
}

}  // namespace

// An e-text kind alone is not enough: it counts only when a MOBI header was found in it.
bool isPalmBook(const DatabaseIdentity& identity) {
  return isPalmBookKind(identity.kind) ||
         (identity.kind == DatabaseKind::eText && identity.mobiHeader);
}

// Decides in two steps: the route from the start of the file, then, for a text database within the
// size limit, a trial reading of the whole. At most 1,048,640 bytes are looked at first; a
// 300-byte file gives a 300-byte buffer.
bool routedAsPalmBook(InputFile& database) {
  std::vector<std::uint8_t> start(
      static_cast<std::size_t>(std::min<std::uint64_t>(database.size(), kRouteLook)));
  std::size_t got = 0;
  if (!database.readAt(0, start.data(), start.size(), got)) return false;
  // Cut to what was really read, so that the zeros of an unfilled tail are not taken for file
  // content.
  start.resize(got);
  if (palmRouteOf(start, true) != PalmRoute::palmBook) return false;
  // Other types need no trial. A text database over the limit is not read here either: it counts
  // as routed, and decodePalmBookFile then refuses it with the size message.
  if (!isTextDatabaseHeader(start.data()) || database.size() > kMaxPalmBookDatabase) return true;
  std::vector<std::uint8_t> bytes;
  // A failed read of the whole counts as routed, unlike a failed read of the start, which gives
  // false.
  return !readWhole(database, database.size(), bytes) || readsAsPalmBook(bytes);
}

// The size check and the whole read come before the output is opened, so a book that fails either
// leaves the text file untouched. The text is committed before the bookmark list is opened: a
// failure with the list does not undo the text.
ExitStatus decodePalmBookFile(InputFile& database, const char* databasePath, const char* textPath,
                              const DecodeSettings& settings, const std::string& bookmarkList) {
  if (database.size() > kMaxPalmBookDatabase) {
    sayProblem("%s: %s", databasePath, message::databaseTooLarge(kMaxPalmBookDatabase).c_str());
    return ExitStatus::ioFailure;
  }
  std::vector<std::uint8_t> bytes;
  if (!readWhole(database, database.size(), bytes))
    return readFailed(databasePath, database.error());
  OutputFile text;
  if (const ExitStatus opened = openTextOutput(text, textPath); opened != ExitStatus::success) {
    return opened;
  }
  // The place a failed write is blamed on: an output that gathers is written in the temporary
  // folder first, so a full disk there must not be reported against textPath. A failed commit does
  // name textPath.
  const std::string written = text.gathers() ? temporaryFolder() : textPath;
  BatchWriter writer(text.stream(), 0, text.syncsAtCommit());
  ConsoleSink sink(databasePath, &writer);
  // The progress line of a book that can be read at all, before what its
  // reading says.
  PalmBookInfo info;
  const PalmStatus readable = describePalmBook(bytes, info);
  if (readable != PalmStatus::unreadable && readable != PalmStatus::encrypted) {
    say("reconverting %s\n", printableName(bytes.data(), settings.set).c_str());
  }
  BookReport report;
  const BookStatus s = decodePalmBook(bytes, settings, sink, report);
  if (s == BookStatus::stopped) return writeFailed(written.c_str(), sink.writeError());
  if (s == BookStatus::tooLarge) return ExitStatus::ioFailure;
  if (s == BookStatus::encrypted || s == BookStatus::notDatabase) return ExitStatus::badDatabase;
  // The writer must finish before the commit, so that what it still holds is in the stream when
  // the file takes its name.
  if (!writer.finish()) return writeFailed(written.c_str(), errno);
  if (!text.commit()) return writeFailed(textPath, text.error());
  if (!bookmarkList.empty()) {
    // OFFSET<TAB>NAME, the offset in the text as written, the name in UTF-8.
    std::string lines;
    // A mark at offset 1200 named Chapter 2 becomes the line "1200", a tab, "Chapter 2".
    for (const Bookmark& mark : report.bookmarks) {
      lines += std::to_string(mark.offset) + '\t' + mark.name + '\n';
    }
    OutputFile list;
    if (!list.open(bookmarkList.c_str(), OutputFile::Access::append)) {
      return openFailed("problem opening files", bookmarkList.c_str(), list.error());
    }
    // A book without bookmarks skips the write, but the list is still opened and committed, and
    // the message says 0 bookmarks.
    if (!lines.empty() &&
        std::fwrite(lines.data(), 1, lines.size(), list.stream()) != lines.size()) {
      return writeFailed(bookmarkList.c_str(), errno);
    }
    if (!list.commit()) return writeFailed(bookmarkList.c_str(), list.error());
    const std::size_t n = report.bookmarks.size();
    warn("%zu bookmark%s written to %s\n", n, n == 1 ? "" : "s", bookmarkList.c_str());
  }
  if (isMobipocket(bytes)) {
    hint("%s is a Mobipocket book: its HTML is laid out as text, its pictures left out",
         hintName(databasePath, true));
  }
  // Any other status that gets this far has its text kept; only the exit status tells that the
  // book was not read cleanly.
  return s == BookStatus::ok ? ExitStatus::success : ExitStatus::badDatabase;
}

ExitStatus describePalmBookFile(InputFile& file, const char* path,
                                const DatabaseIdentity& identity) {
  if (file.size() > kMaxBookDatabase) {
    std::printf("%s: %s larger than %llu bytes, not read\n", path, kindName(identity.kind),
                static_cast<unsigned long long>(kMaxBookDatabase));
    return ExitStatus::ioFailure;
  }
  std::vector<std::uint8_t> database;
  if (!readWhole(file, file.size(), database)) {
    std::printf("%s: read failed: %s\n", path, reasonText(file.error()));
    return ExitStatus::ioFailure;
  }
  PalmBook book;
  PalmStatus s = readPalmBook(database, PalmReadOptions{}, book);
  const PalmBookInfo& i = book.info;
  // The precision of 4 bounds the print, as type and creator are four-character codes that need no
  // terminating zero.
  std::printf("%s: %s (type %.4s, creator %.4s)\n", path, kindName(identity.kind),
              identity.type.data(), identity.creator.data());
  // With no format known there is nothing more to list. An unreadable book whose format was
  // recognised goes on to the full listing and still ends as badDatabase.
  if (s == PalmStatus::unreadable && i.format.empty()) {
    std::printf("  not readable    %s", book.messages.c_str());
    return ExitStatus::badDatabase;
  }
  std::printf("  story name      <%s>\n", i.name.c_str());
  std::printf("  format          %s\n", i.format.c_str());
  std::printf("  records         %zu: record 0 and %zu of text\n", i.records, i.textRecords);
  if (i.textLength != 0) {
    std::printf("  text length     %zu bytes read (the header says %llu)\n", book.text.size(),
                static_cast<unsigned long long>(i.textLength));
  } else {
    std::printf("  text length     %zu bytes read\n", book.text.size());
  }
  std::printf("  compression     %s\n", i.compression.c_str());
  if (!i.charset.empty()) std::printf("  character set   %s\n", i.charset.c_str());
  std::printf("  bookmarks       %zu\n", book.bookmarks.size());
  if (i.kind == DatabaseKind::zTxt) std::printf("  annotations     %zu\n", i.annotations);
  std::printf("  encrypted       %s\n", i.encrypted ? "yes (DRM): the text cannot be read" : "no");
  // For an encrypted book the line above already gives the reason, so the messages are not
  // printed.
  if (!book.messages.empty() && s != PalmStatus::encrypted) {
    std::printf("  reading says    %s", book.messages.c_str());
  }
  return statusOf(s);
}

// Streams the text through the encoder piece by piece instead of holding it whole. Every failure
// returns before the commit.
ExitStatus encodeZtxtFile(const char* textPath, const char* databasePath, const char* storyName,
                          const RunOptions& options) {
  InputFile in;
  if (!in.open(textPath, kMaxRawText))
    return openFailed("problem opening files", textPath, in.error());
  // Checked before the output is opened for patching, which could otherwise change the text still
  // to be read.
  if (sameFile(textPath, databasePath)) {
    sayProblem("%s: the text file and the database are the same file", databasePath);
    return ExitStatus::cannotOpen;
  }
  EncodeSettings settings;
  settings.binary = options.binary;
  settings.category = options.category;
  settings.ztxt = true;
  settings.bookmarks.chapters = options.bookmarks;
  settings.bookmarks.lines = options.bookmarkLines;
  settings.bookmarks.expression = options.bookmarkExpression;
  // Naming a character set implies UTF-8 handling; without either option the charset stays null.
  settings.text.utf8 = options.utf8 || !options.charset.empty();
  settings.text.charset = settings.text.utf8 ? charsetOf(options) : nullptr;
  settings.text.unwrap = options.unwrap;
  // A width of 0 has two meanings, told apart by this flag. Unwrap alone gives estimate true and
  // width 0; with width 72, false and 72; with unwrapAll, false and 0 whatever width was given.
  settings.text.estimateWidth = options.unwrap && !options.unwrapAll && options.unwrapWidth == 0;
  settings.text.unwrapWidth = options.unwrapAll ? 0 : options.unwrapWidth;
  OutputFile out;
  if (!out.open(databasePath, OutputFile::Access::patch)) {
    return openFailed("problem opening files", databasePath, out.error());
  }
  const std::string written = out.gathers() ? temporaryFolder() : databasePath;
  BatchWriter writer(out.stream(), 0, out.syncsAtCommit());
  ConsoleSink sink(textPath, &writer);
  BookEncoder encoder(settings, storyName);
  encoder.expectSize(in.size());
  say("saving to %s as a zTXT book\n", databasePath);
  std::vector<std::uint8_t> piece(kStreamBufferSize);
  BookStatus s = BookStatus::ok;
  for (;;) {
    std::size_t got = 0;
    if (!in.read(piece.data(), piece.size(), got)) return readFailed(textPath, in.error());
    if (got == 0) break;
    s = encoder.push(piece.data(), got, sink);
    if (s != BookStatus::ok) break;
  }
  BookReport report;
  // Finishing is skipped after a failed push, so the first failure's status is the one mapped
  // below.
  if (s == BookStatus::ok) s = encoder.finish(sink, report);
  if (s == BookStatus::stopped) return writeFailed(written.c_str(), sink.writeError());
  if (s == BookStatus::noMemory) return outOfMemory();
  if (s == BookStatus::notUtf8) return ExitStatus::badDatabase;
  if (s == BookStatus::badPattern) return ExitStatus::usage;
  // Statuses without a line of their own end as ioFailure, so a new BookStatus needs its own test
  // above this one.
  if (s != BookStatus::ok) return ExitStatus::ioFailure;
  if (!writer.finish()) return writeFailed(written.c_str(), errno);
  if (!out.commit()) return writeFailed(databasePath, out.error());
  return ExitStatus::success;
}

}  // namespace quillon
