// The words of every message a conversion gives, each in one place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/book.h"

// On Windows GCC's "printf" means the system library's formats; the
// messages use C99's (%zu, %llu), which mingw's C++ stdio provides.
#if defined(__MINGW32__)
#define QUILLON_MESSAGE_FORMAT [[gnu::format(gnu_printf, 1, 2)]]
#else
#define QUILLON_MESSAGE_FORMAT [[gnu::format(printf, 1, 2)]]
#endif

namespace quillon {

// printf-style, into a string.
QUILLON_MESSAGE_FORMAT std::string formatted(const char* format, ...);

struct Utf8Fault;

namespace message {

inline constexpr const char* kNotTheFormat = ".prc file is not the correct format";
inline constexpr const char* kEncrypted = "the text is encrypted (DRM) and cannot be read";
inline constexpr const char* kDamagedRecords =
    "damaged records; the text holds what could be decoded";

std::string unknownVersion(int version);
std::string damagedRecord(std::size_t record, std::size_t kept);
std::string cutShort(bool before, std::size_t record);
std::string leftOut(std::size_t records);
std::string databaseTooLarge(std::uint64_t limit);
std::string outputTooLarge(std::uint64_t limit);
std::string textTooLarge(bool atLeast, std::uint64_t size, std::uint64_t limit);
std::string notUtf8(const Utf8Fault& fault);
std::string nameCut(const std::string& shown);
std::string nameStoredAs(const std::string& shown);
std::string unmapped(std::uint64_t count, std::uint64_t firstLine);

}  // namespace message
}  // namespace quillon
