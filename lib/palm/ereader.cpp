// eReader books (type PNRd, creator PPrs). Record 0 comes in two forms:
// the newer one of 132 bytes (compression 2 PalmDOC or 10 zlib, 260 and
// 272 encrypted; the first record after the text at byte 12) and the older
// one of 202 (or 116) bytes (version 2 or 4 without DRM; the first record
// after the text at byte 8; PalmDOC records with every byte XORed with
// 0xA5). The text is PML in windows-1252 (pml.h).
#include <algorithm>

#include "format/byte_order.h"
#include "palm/inflate.h"
#include "palm/palm_book.h"
#include "palm/palm_records.h"
#include "palm/pml.h"
#include "record/decompress.h"
#include "record/token_format.h"

namespace quillon {

namespace {

// palmDocXor comes only from the old form, palmDoc and zlib only from the new one. encrypted and
// unknown end readEreader before any text record is decoded.
enum class EreaderCompression { palmDoc, palmDocXor, zlib, encrypted, unknown };

// What readHeader takes from record 0. In the old form chapters, footnotes and sidebars stay 0, as
// that branch does not read them. nonText is a record number and the text starts at record 1, so 6
// means five text records.
struct EreaderHeader {
  bool oldForm = false;
  std::uint16_t compression = 0;  // or the old form's version
  std::uint16_t nonText = 0;      // first record after the text
  std::uint16_t chapters = 0;
  std::uint16_t footnotes = 0;
  std::uint16_t sidebars = 0;
  EreaderCompression kind = EreaderCompression::unknown;
};

// A minimum, not the exact length of the new form. The last field read ends at byte 32, so each
// load stays inside the record.
constexpr std::size_t kNewHeaderFields = 54;

// The record's length alone tells the two forms apart, so it is tested before any field is read.
// False means only that the record is too short: an unknown compression still returns true, so
// that the callers can describe the book.
bool readHeader(std::span<const std::uint8_t> r0, EreaderHeader& h) {
  const std::uint8_t* p = r0.data();
  if (r0.size() == 202 || r0.size() == 116) {
    h.oldForm = true;
    h.compression = loadBE16(p);
    h.nonText = loadBE16(p + 8);
    // A version other than 2 or 4 counts as encrypted, so the old form never yields unknown.
    h.kind = h.compression == 2 || h.compression == 4 ? EreaderCompression::palmDocXor
                                                      : EreaderCompression::encrypted;
    return true;
  }
  if (r0.size() < kNewHeaderFields) return false;
  h.compression = loadBE16(p);
  h.nonText = loadBE16(p + 12);
  h.chapters = loadBE16(p + 14);
  h.footnotes = loadBE16(p + 28);
  h.sidebars = loadBE16(p + 30);
  switch (h.compression) {
    case 2:
      h.kind = EreaderCompression::palmDoc;
      break;
    case 10:
      h.kind = EreaderCompression::zlib;
      break;
    case 260:
    case 272:
      h.kind = EreaderCompression::encrypted;
      break;
    default:
      h.kind = EreaderCompression::unknown;
  }
  return true;
}

// Uses the header and the record list alone and decodes nothing, so it serves encrypted books as
// well. Both readEreader and describeEreader fill their info here, which keeps the two in step.
void describe(const PalmRecords& records, const EreaderHeader& h, PalmBookInfo& info) {
  info.kind = DatabaseKind::eReader;
  info.name = records.name;
  info.records = records.listed;
  // The number the header promises, even when the file holds fewer records. The test keeps a
  // nonText of 0 from wrapping to a huge count; 0 and 1 both mean no text.
  info.textRecords = h.nonText > 0 ? h.nonText - 1u : 0u;
  info.bookmarks = h.chapters;
  info.encrypted = h.kind == EreaderCompression::encrypted;
  info.charset = "windows-1252";
  info.format = h.oldForm ? "eReader (older 202-byte header)" : "eReader (132-byte header)";
  switch (h.kind) {
    case EreaderCompression::palmDoc:
      info.compression = "PalmDOC";
      break;
    case EreaderCompression::palmDocXor:
      info.compression = "PalmDOC, XOR 0xA5";
      break;
    case EreaderCompression::zlib:
      info.compression = "zlib";
      break;
    case EreaderCompression::encrypted:
      info.compression = "encrypted";
      break;
    case EreaderCompression::unknown:
      info.compression = "unknown (" + std::to_string(h.compression) + ")";
  }
}

// Record k of the text, PalmDOC-decoded, appended to pml.
bool palmDocRecord(std::span<const std::uint8_t> record, bool xorA5, PalmText& pml) {
  // A copy, because the XOR is undone in place and the record is a read-only view.
  std::vector<std::uint8_t> in(record.begin(), record.end());
  if (xorA5) {
    for (auto& b : in) b ^= 0xA5;
  }
  // Never an empty vector, even when the bound comes out as 0.
  std::vector<std::uint8_t> out(std::max<std::size_t>(decompressBound(in.size()), 1));
  DecodeResult r = decompressBlock(in.data(), in.size(), out.data(), out.size());
  // Added before the result is judged, so the bytes decoded ahead of any damage are kept, as the
  // caller's warning says.
  pml.addBytes(out.data(), r.length);
  return !r.damaged && !r.full;
}

// The zlib records: each a stream of its own, or (where the first does not
// end in its record) one stream over them all.
PalmStatus zlibRecords(std::span<const std::span<const std::uint8_t>> data, PalmText& pml,
                       PalmBook& book) {
  Inflater inflater(false);
  bool oneStream = false;
  PalmStatus status = PalmStatus::ok;
  for (std::size_t k = 0; k < data.size(); ++k) {
    // A fresh stream for each record, unless the first one showed that a single stream runs
    // through them all; then the inflater's state must carry over.
    if (k > 0 && !oneStream) inflater.reset(false);
    InflateResult r = inflater.feed(data[k], pml);
    // The text has reached its limit, so further records could add nothing.
    if (r == InflateResult::full) return PalmStatus::tooLarge;
    if (r == InflateResult::noMemory) return PalmStatus::unreadable;
    if (r == InflateResult::damaged) {
      addMessage(book.messages,
                 "WARNING: text record %zu is damaged; kept what was decoded before the damage",
                 k + 1);
      status = PalmStatus::damaged;
      // Separate streams confine damage to one record and the loop goes on. In a single stream the
      // rest depends on what came before, so reading stops.
      if (oneStream) return status;
    } else if (r == InflateResult::more) {
      // The first record decides the layout. With three records in one stream, the first two end
      // in "more" without a warning, and only the third is reported if it does too. With separate
      // streams, or a single record, "more" means that record is cut short.
      if (k == 0 && data.size() > 1) {
        oneStream = true;
      } else if (!oneStream || k + 1 == data.size()) {
        addMessage(book.messages, "WARNING: the zlib data of text record %zu is cut short", k + 1);
        status = PalmStatus::damaged;
      }
    }
  }
  return status;
}

}  // namespace

PalmStatus readEreader(std::span<const std::uint8_t> database, const PalmReadOptions& options,
                       PalmBook& book) {
  // Clears what an earlier read left in book, which matters for the early returns below.
  book = PalmBook{};
  PalmRecords records;
  EreaderHeader h;
  // The order counts: record 0 is touched only once the list is known to hold one.
  if (!readPalmRecords(database, records) || records.records.empty() ||
      !readHeader(records.records[0], h)) {
    addMessage(book.messages,
               "not a readable eReader book (its header, record list or record 0 is unsound)");
    return book.status = PalmStatus::unreadable;
  }
  // Filled before the refusals, so that the caller has the facts of an encrypted or unknown book
  // too.
  describe(records, h, book.info);
  if (h.kind == EreaderCompression::encrypted) {
    addMessage(book.messages, "%s", kEncryptedBookMessage);
    return book.status = PalmStatus::encrypted;
  }
  if (h.kind == EreaderCompression::unknown) {
    addMessage(book.messages, "unknown eReader compression type %u", h.compression);
    return book.status = PalmStatus::unreadable;
  }
  std::size_t limit = palmLimit(options);
  std::size_t wanted = h.nonText > 0 ? h.nonText - 1u : 0u;
  // Record 0 is the header, hence one less than the count. With nonText 6 and four records in the
  // file, wanted is 5 and have is 3; the message then names text record 4 of 5.
  std::size_t have = std::min(wanted, records.records.size() - 1);
  auto data = std::span(records.records).subspan(1, have);
  PalmStatus status = PalmStatus::ok;

  // Holds the decoded PML in the book's own charset. The choice of UTF-8 applies only to the text
  // made from it further down.
  PalmText pml(&windows1252(), false, limit);
  if (h.kind == EreaderCompression::zlib) {
    status = zlibRecords(data, pml, book);
  } else {
    // Each PalmDOC record is decoded on its own, so a damaged one costs only its own remainder and
    // the loop continues.
    for (std::size_t k = 0; k < data.size() && !pml.full(); ++k) {
      if (!palmDocRecord(data[k], h.kind == EreaderCompression::palmDocXor, pml)) {
        addMessage(book.messages,
                   "WARNING: text record %zu is damaged; kept what was decoded before the damage",
                   k + 1);
        status = PalmStatus::damaged;
      }
    }
  }
  if (pml.full()) status = sayTooLarge(book, limit);
  if (have < wanted) {
    addMessage(book.messages,
               "the file ends before text record %zu of %zu; the text holds what could be read",
               have + 1, wanted);
    // Weighed against the status so far rather than assigned, so that earlier damage or an overrun
    // is not simply overwritten.
    status = worse(status, PalmStatus::truncated);
  }

  // The limit is applied a second time, because UTF-8 can be longer than the PML: a byte such as
  // 0xE9 becomes two.
  PalmText text(&windows1252(), options.utf8, limit);
  text.reserve(pml.bytes().size());
  PmlResult r = pmlToText(pml.bytes(), text, book.bookmarks);
  // Either sign is enough: notes met in the markup, or counts in the header.
  if (r.notesLeftOut || h.footnotes > 0 || h.sidebars > 0) {
    addMessage(book.messages, "the footnotes and sidebars were left out");
  }
  if (r.openAtEnd) {
    addMessage(book.messages, "WARNING: a PML tag is left open at the end of the text");
  }
  // Skipped when the PML had already passed the limit, so the message is not given twice.
  if (text.full() && status != PalmStatus::tooLarge) status = sayTooLarge(book, limit);
  book.text = std::move(text.bytes());
  return book.status = status;
}

// Reads no text record. info stays untouched when the book is unreadable. An unknown compression
// still returns ok here, with its number in info.compression, whereas readEreader refuses the
// book.
PalmStatus describeEreader(std::span<const std::uint8_t> database, PalmBookInfo& info) {
  PalmRecords records;
  EreaderHeader h;
  if (!readPalmRecords(database, records) || records.records.empty() ||
      !readHeader(records.records[0], h)) {
    return PalmStatus::unreadable;
  }
  describe(records, h, info);
  // The text length is not in the header; the text sizes record, where
  // there is one, is not found reliably, so none is stated.
  return h.kind == EreaderCompression::encrypted ? PalmStatus::encrypted : PalmStatus::ok;
}

}  // namespace quillon
