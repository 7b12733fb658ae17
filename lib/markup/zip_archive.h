// A ZIP archive held in memory, read through minizip: the names of its
// entries and each entry's bytes, never more than a caller's bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillon {

enum class ZipStatus {
  ok,
  notZip,    // no ZIP signature at the start
  cutShort,  // a ZIP start, but no directory at the end (cut short)
  damaged,   // an entry that cannot be inflated or whose check fails
  missing,   // no entry of that name
  tooLarge,  // the entry holds more than the caller's bound
};

// Bytes read at any offset: a book in memory, or (for the program) a file,
// so that what a book holds besides its text (images, fonts) is never read.
class RandomAccess {
 public:
  virtual ~RandomAccess() = default;
  virtual std::uint64_t size() const = 0;
  // Up to n bytes at offset into into; got short only at the end. False
  // on a read error.
  virtual bool readAt(std::uint64_t offset, std::uint8_t* into, std::size_t n,
                      std::size_t& got) = 0;
  // Whether readAt may be called from several threads at once.
  virtual bool concurrent() const { return false; }
};

class MemoryAccess : public RandomAccess {
 public:
  explicit MemoryAccess(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  bool readAt(std::uint64_t offset, std::uint8_t* into, std::size_t n, std::size_t& got) override;
  bool concurrent() const override { return true; }

 private:
  std::span<const std::uint8_t> bytes_;
};

class ZipArchive {
 public:
  ZipArchive();
  ~ZipArchive();
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  // Opens the archive, which must outlive this object, and lists its
  // entries once (lookups are then a binary search).
  ZipStatus open(RandomAccess& bytes);

  bool has(std::string_view name) const;

  // The whole entry into out. An entry whose size (as the directory
  // states it) is over limit is tooLarge before anything is inflated;
  // minizip never inflates past the stated size, so a stream that holds
  // more ends early and fails its check (damaged). A read error of the
  // source is damaged too.
  ZipStatus read(std::string_view name, std::uint64_t limit, std::vector<std::uint8_t>& out);

  // The size the directory states for an entry, 0 for none.
  std::uint64_t statedSize(std::string_view name) const;

  // The bytes as minizip's callbacks read them.
  struct Source;

 private:
  struct Entry {
    std::string name;
    std::uint64_t directoryOffset;
    std::uint64_t fileNumber;
    std::uint64_t size;
  };
  const Entry* find(std::string_view name) const;

  std::unique_ptr<Source> source_;
  void* zip_ = nullptr;         // unzFile
  std::vector<Entry> entries_;  // sorted by name
};

// Whether bytes (the first four at least) start as a ZIP archive does.
bool looksLikeZip(std::span<const std::uint8_t> start);

}  // namespace quillon
