// Line-end transforms between MS-DOS text files and the handheld's records.
// Both work on one record at a time; nothing carries over to the next record.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillon {

// Drops the bytes 0x00..0x08; a CR followed by LF is dropped, any other CR
// (the record's last byte included) becomes LF. out holds at least n bytes.
// Returns the number of bytes written, at most n.
std::size_t cleanTextBlock(const std::uint8_t* in, std::size_t n, std::uint8_t* out);

// Writes every LF as CR LF and every other byte unchanged. out holds at
// least 2 * n bytes. Returns the number of bytes written.
std::size_t expandLineEndsBlock(const std::uint8_t* in, std::size_t n, std::uint8_t* out);

}  // namespace quillon
