/*
 * Lays out everything of a database that precedes its text records. planEncode works out the
 * counts, the header, record 0 and provisional offsets; serializeLayout then turns that plan into
 * bytes, with layoutSize giving the room they need. The story name goes through storyNameBytes
 * before planning, and shownName reads it back from the planned header, so both need the same
 * options.
 */
#include "format/plan.h"

#include <algorithm>
#include <cstring>

namespace quillon {

EncodePlan planEncode(std::uint64_t textSize, std::span<const std::uint8_t> name, bool compress,
                      std::size_t bookmarks) {
  EncodePlan plan;
  // Rounds up: 4096 bytes make one record, 4097 make two, and an empty text none, which leaves
  // record 0 alone in the list.
  plan.n = static_cast<std::uint16_t>((textSize + kTextRecordSize - 1) / kTextRecordSize);
  plan.bookmarks = static_cast<std::uint16_t>(bookmarks);
  // The name is cut to 31 bytes; byte 31 stays zero.
  std::copy_n(name.begin(), std::min(name.size(), kNameSize - 1), plan.header.name.begin());
  plan.header.recordCount = static_cast<std::uint16_t>(plan.n + 1 + plan.bookmarks);
  plan.info.compressionVersion = compress ? kCompressedVersion : kStoredVersion;
  plan.info.textLength = static_cast<std::uint32_t>(textSize);
  // Record 0 counts the text records alone: a reader finds the bookmarks
  // after them.
  plan.info.recordCount = plan.n;

  const std::uint32_t entries = plan.n + 1u + plan.bookmarks;
  const std::uint32_t listEnd = kHeaderSize + kEntrySize * entries;
  plan.offsets.resize(entries);
  plan.offsets[0] = listEnd + kGapSize;
  for (std::uint32_t k = 1; k < entries; ++k) {
    // With two text records and no bookmarks the list ends at 102, so record 0 is at 104, record 1
    // at 120 and record 2 at 4216. Bookmark entries get the same 4096-byte steps.
    plan.offsets[k] = listEnd + kGapSize + kTextInfoSize + kTextRecordSize * (k - 1);
  }
  return plan;
}

namespace {

const Charset& setOf(const TextOptions& t) { return t.charset ? *t.charset : palmLatin(); }

}  // namespace

std::vector<std::uint8_t> storyNameBytes(std::string_view name, const TextOptions& transform) {
  if (transform.utf8) return nameToCharset(name, setOf(transform));
  return std::vector<std::uint8_t>(name.begin(), name.end());
}

std::string shownName(const DatabaseHeader& header, const TextOptions& transform) {
  const std::uint8_t* field = header.name.data();
  // strlen stops inside the field only because byte 31 stays zero.
  const std::size_t length = std::strlen(reinterpret_cast<const char*>(field));
  if (!transform.utf8) return std::string(field, field + length);
  std::vector<std::uint8_t> utf8;
  charsetToUtf8(setOf(transform), field, length, utf8);
  return std::string(utf8.begin(), utf8.end());
}

std::size_t layoutSize(const EncodePlan& plan) {
  return kHeaderSize + kEntrySize * plan.offsets.size() + kGapSize + kTextInfoSize;
}

// Each copy moves out on, so the order of the steps is the order on disk.
void serializeLayout(const EncodePlan& plan, std::int16_t category, std::uint8_t* out) {
  const auto h = serialize(plan.header);
  out = std::copy(h.begin(), h.end(), out);
  for (std::size_t k = 0; k < plan.offsets.size(); ++k) {
    const auto e =
        serialize(makeRecordEntry(plan.offsets[k], category, static_cast<std::uint16_t>(k)));
    out = std::copy(e.begin(), e.end(), out);
  }
  out = std::fill_n(out, kGapSize, std::uint8_t{0});
  const auto t = serialize(plan.info);
  std::copy(t.begin(), t.end(), out);
}

std::vector<std::uint8_t> serializeLayout(const EncodePlan& plan, std::int16_t category) {
  std::vector<std::uint8_t> bytes(layoutSize(plan));
  serializeLayout(plan, category, bytes.data());
  return bytes;
}

}  // namespace quillon
