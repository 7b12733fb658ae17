// Mobipocket books (BOOK/MOBI, or TEXt/REAd with a MOBI header). Record 0
// starts as PalmDOC's (compression 1 none, 2 PalmDOC, 17480 Huffman/CDIC;
// the text length; the count of text records; at byte 12 the encryption,
// 0 none), then "MOBI" at byte 16 and its header: its length at 20, the
// text encoding at 28 (1252 or 65001), the format version at 104, the
// first HUFF record and their count at 112 and 116, the EXTH flags at 128
// (0x40: an EXTH block follows the header), and where the header is long
// enough (228 bytes or more) the extra-data flags at 242. Each set bit of
// those flags announces a trailing entry after a record's text: bit 0 the
// bytes of a character that the next record holds again (their count in the
// low two bits of the last byte), each other bit an entry that ends in its
// own size, written backwards (the last byte, then the one before while the
// high bit is clear...). They are removed before the record is decoded.
//
// A book that also holds a KF8 part names the part's record 0 in its EXTH
// entry 121; the text is read from the part whose header counts text
// records, the older first.
#include <algorithm>
#include <cstring>

#include "format/byte_order.h"
#include "palm/huffcdic.h"
#include "palm/mobi_html.h"
#include "palm/palm_book.h"
#include "palm/palm_records.h"
#include "record/decompress.h"
#include "record/token_format.h"

namespace quillon {

namespace {

constexpr std::uint16_t kNoCompression = 1;
constexpr std::uint16_t kPalmDoc = 2;
constexpr std::uint16_t kHuffCdic = 17480;
constexpr std::uint32_t kNone = 0xFFFFFFFF;

struct MobiHeader {
  std::size_t base = 0;  // the part's record 0 in the database
  std::uint16_t compression = 0;
  std::uint32_t textLength = 0;
  std::uint16_t textRecords = 0;
  std::uint16_t encryption = 0;
  bool mobi = false;  // a MOBI header is there
  std::uint32_t headerLength = 0;
  std::uint32_t encoding = 1252;
  std::uint32_t formatVersion = 0;
  std::uint32_t huffRecord = kNone;
  std::uint32_t huffCount = 0;
  std::uint16_t extraFlags = 0;
  std::uint32_t kf8Boundary = kNone;  // EXTH 121
  std::string fullName;
};

std::uint32_t field32(std::span<const std::uint8_t> r0, std::size_t at, std::uint32_t otherwise) {
  return at <= r0.size() && r0.size() - at >= 4 ? loadBE32(r0.data() + at) : otherwise;
}

void readExth(std::span<const std::uint8_t> r0, std::size_t at, MobiHeader& h) {
  if (at > r0.size() || r0.size() - at < 12 || std::memcmp(r0.data() + at, "EXTH", 4) != 0) return;
  std::size_t length = std::min<std::size_t>(loadBE32(r0.data() + at + 4), r0.size() - at);
  std::uint32_t count = loadBE32(r0.data() + at + 8);
  std::size_t p = at + 12;
  for (std::uint32_t i = 0; i < count && p + 8 <= at + length; ++i) {
    std::uint32_t type = loadBE32(r0.data() + p);
    std::uint32_t size = loadBE32(r0.data() + p + 4);
    if (size < 8 || size > at + length - p) return;
    if (type == 121 && size >= 12) h.kf8Boundary = loadBE32(r0.data() + p + 8);
    p += size;
  }
}

bool readHeader(std::span<const std::uint8_t> r0, std::size_t base, MobiHeader& h) {
  h = MobiHeader{};
  h.base = base;
  if (r0.size() < 16) return false;
  const std::uint8_t* p = r0.data();
  h.compression = loadBE16(p);
  h.textLength = loadBE32(p + 4);
  h.textRecords = loadBE16(p + 8);
  h.encryption = loadBE16(p + 12);
  if (r0.size() < 24 || std::memcmp(p + 16, "MOBI", 4) != 0) return true;
  h.mobi = true;
  h.headerLength = loadBE32(p + 20);
  h.encoding = field32(r0, 28, 1252);
  h.formatVersion = field32(r0, 104, 0);
  h.huffRecord = field32(r0, 112, kNone);
  h.huffCount = field32(r0, 116, 0);
  if (h.headerLength >= 228 && r0.size() >= 244) h.extraFlags = loadBE16(p + 242);
  std::uint32_t nameOffset = field32(r0, 84, 0), nameLength = field32(r0, 88, 0);
  if (nameOffset < r0.size() && nameLength <= r0.size() - nameOffset && nameLength <= 1024) {
    h.fullName.assign(reinterpret_cast<const char*>(p + nameOffset), nameLength);
  }
  if (field32(r0, 128, 0) & 0x40) readExth(r0, 16 + std::size_t{h.headerLength}, h);
  return true;
}

const char* compressionName(std::uint16_t c) {
  switch (c) {
    case kNoCompression:
      return "none";
    case kPalmDoc:
      return "PalmDOC";
    case kHuffCdic:
      return "Huffman/CDIC";
  }
  return "unknown";
}

void describe(const PalmRecords& records, const MobiHeader& h, PalmBookInfo& info) {
  info.kind = DatabaseKind::mobipocket;
  info.name = records.name;
  info.records = records.listed;
  info.textRecords = h.textRecords;
  info.textLength = h.textLength;
  info.compression = compressionName(h.compression);
  if (h.compression != kNoCompression && h.compression != kPalmDoc && h.compression != kHuffCdic) {
    info.compression += " (" + std::to_string(h.compression) + ")";
  }
  info.encrypted = h.encryption != 0;
  info.charset = h.encoding == 65001 ? "UTF-8" : "windows-1252";
  info.format =
      h.mobi ? "Mobipocket " + std::to_string(h.formatVersion) : "Mobipocket (no MOBI header)";
  if (h.base > 0) info.format += " (KF8 part)";
}

// The part that holds the text: the first, unless it counts no text
// records and a KF8 part follows.
bool findPart(const PalmRecords& records, MobiHeader& h) {
  if (!readHeader(records.records[0], 0, h)) return false;
  if (h.textRecords == 0 && h.kf8Boundary != kNone && h.kf8Boundary > 0 &&
      h.kf8Boundary < records.records.size()) {
    MobiHeader kf8;
    std::size_t base = h.kf8Boundary;
    if (readHeader(records.records[base], base, kf8) && kf8.mobi) h = kf8;
  }
  return true;
}

// The value written backwards at the end of bytes[0, n): at most four bytes,
// the first of them (the highest) marked by its top bit.
bool backwardSize(const std::uint8_t* bytes, std::size_t n, std::size_t& size) {
  size = 0;
  for (std::size_t i = 0; i < 4 && i < n; ++i) {
    std::uint8_t b = bytes[n - 1 - i];
    size |= std::size_t{b & 0x7Fu} << (7 * i);
    if (b & 0x80) return true;
  }
  return false;
}

// The record without the trailing entries its flags announce; false when
// they do not fit in it.
bool stripTrailing(std::span<const std::uint8_t>& record, std::uint16_t flags) {
  std::size_t n = record.size();
  for (int bit = 15; bit >= 1; --bit) {
    if (!(flags & (1u << bit))) continue;
    std::size_t size;
    if (!backwardSize(record.data(), n, size) || size == 0 || size > n) return false;
    n -= size;
  }
  if (flags & 1) {
    if (n == 0) return false;
    std::size_t size = (record[n - 1] & 3u) + 1;
    if (size > n) return false;
    n -= size;
  }
  record = record.first(n);
  return true;
}

// The decoded HTML of the text records, appended to html.
PalmStatus decodeRecords(const PalmRecords& records, const MobiHeader& h, std::size_t limit,
                         std::vector<std::uint8_t>& html, PalmBook& book) {
  PalmStatus status = PalmStatus::ok;
  std::size_t first = h.base + 1;
  std::size_t have = first < records.records.size()
                         ? std::min<std::size_t>(h.textRecords, records.records.size() - first)
                         : 0;
  HuffCdic huff;
  if (h.compression == kHuffCdic) {
    std::size_t at = h.base + std::size_t{h.huffRecord};
    if (h.huffRecord == kNone || h.huffCount == 0 || h.huffRecord >= records.records.size() ||
        at >= records.records.size() || h.huffCount > records.records.size() - at) {
      addMessage(book.messages, "the Huffman/CDIC records are missing");
      return PalmStatus::unreadable;
    }
    std::string why;
    auto cdics = std::span(records.records).subspan(at + 1, h.huffCount - 1);
    if (!huff.load(records.records[at], cdics, why)) {
      addMessage(book.messages, "the Huffman/CDIC tables are unsound: %s", why.c_str());
      return PalmStatus::unreadable;
    }
  }
  std::vector<std::uint8_t> out;
  for (std::size_t k = 0; k < have; ++k) {
    std::span<const std::uint8_t> record = records.records[first + k];
    if (!stripTrailing(record, h.extraFlags)) {
      addMessage(book.messages,
                 "WARNING: text record %zu's trailing entries do not fit in it; it was left out",
                 k + 1);
      status = worse(status, PalmStatus::damaged);
      continue;
    }
    bool damaged = false, full = false;
    if (h.compression == kNoCompression) {
      full = record.size() > limit - html.size();
      if (!full) html.insert(html.end(), record.begin(), record.end());
    } else if (h.compression == kPalmDoc) {
      out.resize(std::max<std::size_t>(decompressBound(record.size()), 1));
      DecodeResult r = decompressBlock(record.data(), record.size(), out.data(), out.size());
      damaged = r.damaged || r.full;
      full = r.length > limit - html.size();
      if (!full) html.insert(html.end(), out.begin(), out.begin() + r.length);
    } else {
      damaged = !huff.decode(record, html, limit, full);
      damaged = damaged && !full;
    }
    if (full) return worse(status, sayTooLarge(book, limit));
    if (damaged) {
      addMessage(book.messages,
                 "WARNING: text record %zu is damaged; kept what was decoded before the damage",
                 k + 1);
      status = worse(status, PalmStatus::damaged);
    }
  }
  if (have < h.textRecords) {
    addMessage(book.messages,
               "the file ends before text record %zu of %u; the text holds what could be read",
               have + 1, h.textRecords);
    status = worse(status, PalmStatus::truncated);
  }
  return status;
}

}  // namespace

PalmStatus readMobipocket(std::span<const std::uint8_t> database, const PalmReadOptions& options,
                          PalmBook& book) {
  book = PalmBook{};
  PalmRecords records;
  MobiHeader h;
  if (!readPalmRecords(database, records) || records.records.empty() || !findPart(records, h)) {
    addMessage(book.messages,
               "not a readable Mobipocket book (its header, record list or record 0 is unsound)");
    return book.status = PalmStatus::unreadable;
  }
  describe(records, h, book.info);
  if (h.encryption != 0) {
    addMessage(book.messages, "%s", kEncryptedBookMessage);
    return book.status = PalmStatus::encrypted;
  }
  if (h.compression != kNoCompression && h.compression != kPalmDoc && h.compression != kHuffCdic) {
    addMessage(book.messages, "unknown Mobipocket compression type %u", h.compression);
    return book.status = PalmStatus::unreadable;
  }
  const Charset* set = h.encoding == 65001 ? nullptr : &windows1252();
  if (h.encoding != 65001 && h.encoding != 1252) {
    addMessage(book.messages, "text encoding %u is not known; read as windows-1252", h.encoding);
  }
  std::size_t limit = palmLimit(options);
  std::vector<std::uint8_t> html;
  PalmStatus status = decodeRecords(records, h, limit, html, book);
  if (status == PalmStatus::unreadable) return book.status = status;
  PalmText text(set, options.utf8, limit);
  renderMobiHtml(html, text, book.bookmarks);
  if (text.full() && status != PalmStatus::tooLarge)
    status = worse(status, sayTooLarge(book, limit));
  book.text = std::move(text.bytes());
  return book.status = status;
}

PalmStatus describeMobipocket(std::span<const std::uint8_t> database, PalmBookInfo& info) {
  PalmRecords records;
  MobiHeader h;
  if (!readPalmRecords(database, records) || records.records.empty() || !findPart(records, h)) {
    return PalmStatus::unreadable;
  }
  describe(records, h, info);
  return h.encryption != 0 ? PalmStatus::encrypted : PalmStatus::ok;
}

}  // namespace quillon
