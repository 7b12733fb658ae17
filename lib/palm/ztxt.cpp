/*
 * Reads zTXT books to text and writes text as zTXT. Reading finds the records, decodes record 0,
 * inflates the text records into raw bytes, then loads the bookmarks and carries both into the
 * caller's mode. The raw step comes first because bookmark offsets count bytes of the book's own
 * set. Writing deflates the text in pieces, then lays out the header, record list, record 0, text
 * records and bookmarks in that order, with offsets that must match it.
 */
#include "palm/ztxt.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "format/byte_order.h"
#include "format/layout.h"
#include "palm/inflate.h"
#include "palm/palm_records.h"

namespace quillon {

namespace {

// Record 0 decoded to host byte order. The values are as the file states them; the code that uses
// a count or index bounds it against the records present.
struct ZtxtHeader {
  std::uint16_t version = 0;
  std::uint16_t textRecords = 0;
  std::uint32_t size = 0;
  std::uint16_t recordSize = 0;
  std::uint16_t bookmarks = 0;
  std::uint16_t bookmarkRecord = 0;
  std::uint16_t annotations = 0;
  std::uint16_t annotationRecord = 0;
  std::uint8_t flags = 0;
  std::uint32_t crc = 0;
};

// The fields up to the CRC are what a reader needs; the padding may be missing.
constexpr std::size_t kZtxtFieldsSize = 24;

bool readHeader(std::span<const std::uint8_t> r0, ZtxtHeader& h) {
  // The last field read ends at byte 24, so this one test covers all the loads below.
  if (r0.size() < kZtxtFieldsSize) return false;
  const std::uint8_t* p = r0.data();
  h.version = loadBE16(p);
  h.textRecords = loadBE16(p + 2);
  h.size = loadBE32(p + 4);
  h.recordSize = loadBE16(p + 8);
  h.bookmarks = loadBE16(p + 10);
  h.bookmarkRecord = loadBE16(p + 12);
  h.annotations = loadBE16(p + 14);
  h.annotationRecord = loadBE16(p + 16);
  h.flags = p[18];
  h.crc = loadBE32(p + 20);
  return true;
}

void describe(const PalmRecords& records, const ZtxtHeader& h, PalmBookInfo& info) {
  info.kind = DatabaseKind::zTxt;
  info.name = records.name;
  // The number the header lists, which may be more than a cut file still holds.
  info.records = records.listed;
  info.textRecords = h.textRecords;
  info.textLength = h.size;
  info.compression = (h.flags & kZtxtRandomAccess) ? "zlib, random access" : "zlib, one stream";
  info.bookmarks = h.bookmarks;
  info.annotations = h.annotations;
  char format[32];
  // The high byte is the major version and the low byte the minor: 0x012C gives "1.44".
  std::snprintf(format, sizeof format, "zTXT %u.%02u", h.version >> 8, h.version & 0xFF);
  info.format = format;
}

// The text records through one inflate stream. In random-access mode a
// damaged record costs only itself: the next one starts after a full flush,
// where a raw inflate can take up the stream.
PalmStatus inflateRecords(std::span<const std::span<const std::uint8_t>> data, bool randomAccess,
                          PalmText& text, PalmBook& book, bool& ended) {
  Inflater inflater(false);
  PalmStatus status = PalmStatus::ok;
  ended = false;
  for (std::size_t k = 0; k < data.size(); ++k) {
    InflateResult r = inflater.feed(data[k], text);
    // No message here: the caller adds it through sayTooLarge and keeps the text so far.
    if (r == InflateResult::full) return PalmStatus::tooLarge;
    if (r == InflateResult::noMemory) {
      addMessage(book.messages, "out of memory");
      return PalmStatus::unreadable;
    }
    if (r == InflateResult::end) {
      // Tells the caller that the stream was complete, so a text shorter than the header states is
      // not taken for a cut stream.
      ended = true;
      // With five records and the end in the third, k is 2: the message names record 3 and counts
      // 2 left out.
      if (k + 1 < data.size()) {
        addMessage(book.messages,
                   "the zlib stream ends in record %zu; %zu records after it were left out", k + 1,
                   data.size() - k - 1);
      }
      // Not simply ok: a record damaged earlier in random-access mode still counts.
      return status;
    }
    if (r == InflateResult::damaged) {
      status = PalmStatus::damaged;
      if (!randomAccess) {
        addMessage(book.messages, "WARNING: record %zu is damaged; the text stops there", k + 1);
        return status;
      }
      addMessage(book.messages, "WARNING: record %zu is damaged; it was left out", k + 1);
      // The damaged record broke the stream's state. The next record starts in mid-stream with no
      // zlib header, hence the raw mode.
      inflater.reset(true);
    }
  }
  return status;
}

void readBookmarks(const PalmRecords& records, const ZtxtHeader& h,
                   std::vector<PalmBookmark>& marks) {
  // Index 0 is the header record, so it stands for no bookmarks. The upper test also covers a file
  // cut before the bookmark record.
  if (h.bookmarks == 0 || h.bookmarkRecord == 0 || h.bookmarkRecord >= records.records.size())
    return;
  auto r = records.records[h.bookmarkRecord];
  // The header's count is held to the whole entries the record has room for.
  std::size_t n = std::min<std::size_t>(h.bookmarks, r.size() / kZtxtMarkSize);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* e = r.data() + i * kZtxtMarkSize;
    // A title may fill its field with no zero byte, so the scan stops at the field's end as well.
    std::size_t len = 0;
    while (len < kZtxtTitleSize && e[4 + len] != 0) ++len;
    PalmBookmark mark;
    mark.offset = loadBE32(e);
    mark.name.assign(reinterpret_cast<const char*>(e + 4), len);
    marks.push_back(std::move(mark));
  }
  // finishText walks the marks forward and subtracts neighbouring offsets, so they must ascend.
  // Marks at the same offset keep the file's order.
  std::stable_sort(marks.begin(), marks.end(), [](const PalmBookmark& a, const PalmBookmark& b) {
    return a.offset < b.offset;
  });
}

// The raw text in the caller's mode, each bookmark's offset and name moved
// with it.
void finishText(const Charset& set, const PalmReadOptions& options, std::vector<std::uint8_t> raw,
                std::vector<PalmBookmark> marks, PalmBook& book) {
  std::size_t dropped = 0;
  std::vector<PalmBookmark> kept;
  for (auto& m : marks) {
    // A mark exactly at the end of the text is kept.
    if (m.offset > raw.size()) {
      ++dropped;
      continue;
    }
    kept.push_back(std::move(m));
  }
  if (dropped > 0) {
    addMessage(book.messages, "%zu bookmark%s past the end of the text left out", dropped,
               dropped == 1 ? "" : "s");
  }
  // Names become UTF-8 in both modes; only the text and the offsets depend on options.utf8.
  for (auto& m : kept) {
    m.name =
        setBytesToUtf8(&set, reinterpret_cast<const std::uint8_t*>(m.name.data()), m.name.size());
  }
  if (!options.utf8) {
    book.text = std::move(raw);
    book.bookmarks = std::move(kept);
    return;
  }
  PalmText text(&set, true, palmLimit(options));
  std::uint64_t done = 0;
  // Converts the text up to each mark, then takes the size reached as its new offset. If the one
  // byte before a mark at offset 1 needs two bytes in UTF-8, the mark moves to 2. Once the limit
  // is hit the size stands still, so later marks land at the end of the text and not past it.
  for (auto& m : kept) {
    text.addBytes(raw.data() + done, m.offset - done);
    done = m.offset;
    m.offset = text.size();
  }
  text.addBytes(raw.data() + done, raw.size() - done);
  book.text = std::move(text.bytes());
  book.bookmarks = std::move(kept);
}

}  // namespace

PalmStatus readZtxt(std::span<const std::uint8_t> database, const PalmReadOptions& options,
                    PalmBook& book) {
  book = PalmBook{};
  PalmRecords records;
  ZtxtHeader h;
  // The order of the tests matters: record 0 may be touched only once the list is known not to be
  // empty.
  if (!readPalmRecords(database, records) || records.records.empty() ||
      !readHeader(records.records[0], h)) {
    addMessage(book.messages,
               "not a readable zTXT book (its header, record list or record 0 is unsound)");
    return book.status = PalmStatus::unreadable;
  }
  describe(records, h, book.info);
  const Charset& set = options.charset ? *options.charset : palmLatin();
  book.info.charset = set.name;

  // Record 0 is not text. The list is not empty here, so this cannot wrap.
  std::size_t have = records.records.size() - 1;
  std::size_t n = std::min<std::size_t>(h.textRecords, have);
  // Stops at the stated text records, so that a bookmark record behind them is not fed to the
  // inflater or counted in the CRC.
  auto data = std::span(records.records).subspan(1, n);
  PalmStatus status = PalmStatus::ok;

  // The raw text first, in the book's bytes, so that the bookmarks'
  // offsets can follow it into UTF-8.
  PalmText raw(&set, false, palmLimit(options));
  // PalmText caps this at its limit, so a huge size in the header cannot ask for more memory than
  // that.
  raw.reserve(h.size);
  bool ended = false;
  status = inflateRecords(data, (h.flags & kZtxtRandomAccess) != 0, raw, book, ended);
  if (status == PalmStatus::tooLarge) {
    sayTooLarge(book, palmLimit(options));
  } else if (status == PalmStatus::unreadable) {
    // Out of memory: book.text stays empty, though raw may hold some text.
    return book.status = status;
  }
  // With 7 of 10 text records present, the message names record 8. worse keeps a graver status
  // such as damaged or tooLarge.
  if (n < h.textRecords) {
    addMessage(book.messages,
               "the file ends before text record %zu of %u; the text holds what could be read",
               n + 1, h.textRecords);
    status = worse(status, PalmStatus::truncated);
  } else if (!ended && status == PalmStatus::ok && raw.size() < h.size) {
    addMessage(book.messages,
               "WARNING: the zlib stream is cut short; the text holds what could be read");
    status = PalmStatus::damaged;
  }
  // A CRC of 0 counts as none given. The sum is over the compressed records, so it can be compared
  // only when all of them are there.
  if (h.crc != 0 && n == h.textRecords && crc32Of(data) != h.crc) {
    addMessage(book.messages,
               "WARNING: the text records do not match their CRC; the text may be damaged");
    status = worse(status, PalmStatus::damaged);
  }
  std::vector<PalmBookmark> marks;
  readBookmarks(records, h, marks);
  if (h.annotations > 0) {
    addMessage(book.messages, "%u annotation%s left out", h.annotations,
               h.annotations == 1 ? "" : "s");
  }
  finishText(set, options, std::move(raw.bytes()), std::move(marks), book);
  if (book.text.size() >= palmLimit(options) && status != PalmStatus::tooLarge && options.utf8) {
    status = sayTooLarge(book, palmLimit(options));
  }
  return book.status = status;
}

// Reads headers only and inflates nothing, so damage inside the text records does not show in the
// status. On unreadable, info is left as it came.
PalmStatus describeZtxt(std::span<const std::uint8_t> database, PalmBookInfo& info) {
  PalmRecords records;
  ZtxtHeader h;
  if (!readPalmRecords(database, records) || records.records.empty() ||
      !readHeader(records.records[0], h)) {
    return PalmStatus::unreadable;
  }
  describe(records, h, info);
  return records.cut ? PalmStatus::truncated : PalmStatus::ok;
}

namespace {

// Deflates the text record by record; each record's bytes end at a full
// flush (the last at the stream's end).
bool deflateRecords(std::span<const std::uint8_t> text,
                    std::vector<std::vector<std::uint8_t>>& out) {
  z_stream z{};
  if (deflateInit(&z, Z_BEST_COMPRESSION) != Z_OK) return false;
  // Rounds up, so a text of two and a half record sizes makes three records. An empty text still
  // makes one, which carries the end of the stream.
  std::size_t n = text.empty() ? 1 : (text.size() + kZtxtRecordSize - 1) / kZtxtRecordSize;
  bool ok = true;
  for (std::size_t k = 0; k < n && ok; ++k) {
    std::size_t start = k * kZtxtRecordSize;
    std::size_t len = std::min(kZtxtRecordSize, text.size() - start);
    // Each record gets a single deflate call, so its buffer must take the whole output, flush
    // bytes included.
    std::vector<std::uint8_t> record(deflateBound(&z, static_cast<uLong>(len)) + 64);
    z.next_in = const_cast<Bytef*>(text.data() + start);
    z.avail_in = static_cast<uInt>(len);
    z.next_out = record.data();
    z.avail_out = static_cast<uInt>(record.size());
    // A full flush ends on a byte boundary and forgets the earlier text, which lets inflateRecords
    // resume after a damaged record.
    int flush = k + 1 == n ? Z_FINISH : Z_FULL_FLUSH;
    int r = deflate(&z, flush);
    ok = z.avail_in == 0 && (flush == Z_FINISH ? r == Z_STREAM_END : r == Z_OK);
    record.resize(record.size() - z.avail_out);
    out.push_back(std::move(record));
  }
  // A failed deflate leaves the loop through ok and not by a return, so the stream is freed then
  // too.
  deflateEnd(&z);
  return ok;
}

}  // namespace

ZtxtWriteStatus writeZtxt(std::span<const std::uint8_t> text, const ZtxtWriteOptions& options,
                          std::vector<std::uint8_t>& out) {
  out.clear();
  constexpr std::size_t kMaxRecords = 65535;
  // The length field has 32 bits and the record count 16. The 3 covers a last partial record,
  // record 0 and the bookmark record.
  if (text.size() > 0xFFFFFFFFu || text.size() / kZtxtRecordSize + 3 > kMaxRecords) {
    return ZtxtWriteStatus::tooLarge;
  }
  std::vector<std::vector<std::uint8_t>> data;
  if (!deflateRecords(text, data)) return ZtxtWriteStatus::noMemory;
  bool marks = !options.bookmarks.empty();
  std::size_t nMarks = std::min<std::size_t>(options.bookmarks.size(), 0xFFFF);

  std::uint8_t r0[kZtxtRecord0Size] = {};
  storeBE16(r0, kZtxtVersion);
  storeBE16(r0 + 2, static_cast<std::uint16_t>(data.size()));
  storeBE32(r0 + 4, static_cast<std::uint32_t>(text.size()));
  storeBE16(r0 + 8, static_cast<std::uint16_t>(kZtxtRecordSize));
  storeBE16(r0 + 10, static_cast<std::uint16_t>(nMarks));
  // Text records take indexes 1 to data.size(), so after five of them the bookmarks are record 6.
  // Zero means none, as readBookmarks expects.
  storeBE16(r0 + 12, marks ? static_cast<std::uint16_t>(data.size() + 1) : 0);
  r0[18] = kZtxtRandomAccess;
  std::vector<std::span<const std::uint8_t>> spans(data.begin(), data.end());
  // Taken over the deflated records, just as readZtxt checks it.
  storeBE32(r0 + 20, crc32Of(spans));

  std::vector<std::uint8_t> markRecord(nMarks * kZtxtMarkSize, 0);
  for (std::size_t i = 0; i < nMarks; ++i) {
    const PalmBookmark& m = options.bookmarks[i];
    std::uint8_t* e = markRecord.data() + i * kZtxtMarkSize;
    storeBE32(e, static_cast<std::uint32_t>(std::min<std::uint64_t>(m.offset, text.size())));
    // Copies at most one byte less than the field; the zeros already in the record end and pad the
    // title.
    std::memcpy(e + 4, m.name.data(), std::min(m.name.size(), kZtxtTitleSize - 1));
  }

  std::size_t count = 1 + data.size() + (marks ? 1 : 0);
  DatabaseHeader header;
  std::size_t nameLen = std::min<std::size_t>(options.name.size(), kNameSize - 1);
  std::copy_n(options.name.begin(), nameLen, header.name.begin());
  header.type = {'z', 'T', 'X', 'T'};
  header.creator = {'G', 'P', 'l', 'm'};
  header.recordCount = static_cast<std::uint16_t>(count);
  std::uint64_t offset = kHeaderSize + count * kEntrySize + kGapSize;
  std::uint64_t total = offset + kZtxtRecord0Size + markRecord.size();
  for (auto& d : data) total += d.size();
  // Tested before anything is appended, so out is still empty when this fails.
  if (total > kMaxDatabaseSize - 1) return ZtxtWriteStatus::tooLarge;
  out.reserve(total);
  auto h = serialize(header);
  out.insert(out.end(), h.begin(), h.end());
  // Writes the current offset, then moves it past the record, so the calls must follow the order
  // in which the records are appended below.
  auto entry = [&](std::size_t k, std::size_t size) {
    auto e = serialize(makeRecordEntry(static_cast<std::uint32_t>(offset), options.category,
                                       static_cast<std::uint16_t>(k)));
    out.insert(out.end(), e.begin(), e.end());
    offset += size;
  };
  entry(0, kZtxtRecord0Size);
  for (std::size_t k = 0; k < data.size(); ++k) entry(k + 1, data[k].size());
  if (marks) entry(data.size() + 1, markRecord.size());
  // The starting offset above already counts this gap between the list and record 0.
  out.insert(out.end(), kGapSize, 0);
  out.insert(out.end(), r0, r0 + kZtxtRecord0Size);
  for (auto& d : data) out.insert(out.end(), d.begin(), d.end());
  // Empty when there are no bookmarks, in which case no entry was written for it either.
  out.insert(out.end(), markRecord.begin(), markRecord.end());
  return ZtxtWriteStatus::ok;
}

}  // namespace quillon
