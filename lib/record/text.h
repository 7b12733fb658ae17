// Line-end transforms between MS-DOS text files and the handheld's records.
// Both work on one record at a time; of the next record the clean-up only
// needs to know whether it begins with LF.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillon {

// Drops the bytes 0x00..0x08; a CR followed by LF is dropped, any other CR
// becomes LF. lfFollows says whether the byte after the block (the first
// of the next piece of the text) is LF, so that a CR LF pair split by the
// cut is one line end. out holds at least n bytes. Returns the number of
// bytes written, at most n.
std::size_t cleanTextBlock(const std::uint8_t* in, std::size_t n, std::uint8_t* out,
                           bool lfFollows = false);

// Writes every LF as CR LF and every other byte unchanged, except an LF
// that already follows a CR: a text stored with CR LF keeps CR LF.
// crBefore says whether the byte before the block (the last of the record
// before) is CR. out holds at least 2 * n bytes. Returns the number of
// bytes written.
std::size_t expandLineEndsBlock(const std::uint8_t* in, std::size_t n, std::uint8_t* out,
                                bool crBefore = false);

// Line ends for Unix editors (--lf): drops each CR that the next byte of
// in[0, n) shows to be followed by LF; every other byte as it is. A CR that
// ends the block may pair with an LF that starts the next one; the run that
// writes the records in order decides that one. out holds at least n
// bytes. Returns the number of bytes written.
std::size_t crLfToLfBlock(const std::uint8_t* in, std::size_t n, std::uint8_t* out);

}  // namespace quillon
