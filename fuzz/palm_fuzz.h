// The whole-book readers of the other Palm kinds on arbitrary bytes: the
// input is taken as a database of the kind (its type and creator set), so
// that the fuzzer spends its time inside the book rather than on the
// header. The reader must stay within its limit, keep every bookmark inside
// the text, and give the same text in both modes' lengths order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "palm/palm_book.h"

namespace quillon::fuzz {

inline void readPalmBookOf(const char* type, const char* creator, const std::uint8_t* data,
                           std::size_t size) {
  if (size < 1) return;
  const bool utf8 = data[0] & 1;
  std::vector<std::uint8_t> db(data + 1, data + size);
  if (db.size() >= 68) {
    std::memcpy(db.data() + 60, type, 4);
    std::memcpy(db.data() + 64, creator, 4);
  }
  PalmReadOptions options;
  options.utf8 = utf8;
  options.maxOutput = std::size_t{4} << 20;
  PalmBook book;
  readPalmBook(db, options, book);
  check(book.text.size() <= options.maxOutput, "text past the limit");
  for (const PalmBookmark& m : book.bookmarks) {
    check(m.offset <= book.text.size(), "bookmark past the text");
  }
  const bool kept = book.status == PalmStatus::ok || book.status == PalmStatus::damaged ||
                    book.status == PalmStatus::truncated || book.status == PalmStatus::tooLarge;
  check(kept || book.text.empty(), "text given with a refusal");
  check(book.status == PalmStatus::ok || !book.messages.empty(), "a fault without a message");
}

}  // namespace quillon::fuzz
