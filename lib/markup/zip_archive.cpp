/*
 * Looks up and inflates ZIP entries by name through minizip, whose file callbacks are pointed at a
 * RandomAccess. open comes first: it checks the signature, hands over the callbacks and walks the
 * directory once into a sorted list. Lookups search that list, and read uses the stored directory
 * position to jump straight to an entry. Reads move one shared position and one unzFile, so two
 * must not run at once on the same object.
 */
#include "markup/zip_archive.h"

#include <minizip/unzip.h>

#include <algorithm>
#include <cstring>

namespace quillon {

// minizip reads through callbacks; these read the source.
struct ZipArchive::Source {
  RandomAccess* bytes = nullptr;
  // The cursor minizip expects of a file; readAt itself takes absolute offsets and keeps none.
  std::uint64_t position = 0;
};

bool MemoryAccess::readAt(std::uint64_t offset, std::uint8_t* into, std::size_t n,
                          std::size_t& got) {
  got = 0;
  // Reading at or past the end succeeds with nothing got. The test also keeps the subtraction
  // below from wrapping.
  if (offset >= bytes_.size()) return true;
  got = static_cast<std::size_t>(std::min<std::uint64_t>(n, bytes_.size() - offset));
  if (got != 0) std::memcpy(into, bytes_.data() + offset, got);
  return true;
}

namespace {

// minizip hands on the path it was given, so the Source pointer travels as the path and becomes
// the stream of the other callbacks.
voidpf openSource(voidpf, const void* path, int) { return const_cast<void*>(path); }

uLong readSource(voidpf, voidpf stream, void* buf, uLong size) {
  auto* s = static_cast<ZipArchive::Source*>(stream);
  std::size_t got = 0;
  // A read error shows as 0 bytes, which minizip takes for a short read.
  if (!s->bytes->readAt(s->position, static_cast<std::uint8_t*>(buf), size, got)) return 0;
  s->position += got;
  return static_cast<uLong>(got);
}

uLong writeSource(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T tellSource(voidpf, voidpf stream) {
  return static_cast<ZipArchive::Source*>(stream)->position;
}

long seekSource(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* s = static_cast<ZipArchive::Source*>(stream);
  std::uint64_t base = 0;
  if (origin == ZLIB_FILEFUNC_SEEK_CUR) base = s->position;
  const std::uint64_t size = s->bytes->size();
  if (origin == ZLIB_FILEFUNC_SEEK_END) base = size;
  // Two comparisons instead of a sum, so that nothing overflows. With size 100 and base 60, offset
  // 40 lands on the end and passes, 41 is refused.
  if (offset > size || base > size - offset) return -1;
  s->position = base + offset;
  return 0;
}

// The bytes belong to the caller of open, so there is nothing to release.
int closeSource(voidpf, voidpf) { return 0; }
int errorSource(voidpf, voidpf) { return 0; }

}  // namespace

bool looksLikeZip(std::span<const std::uint8_t> start) {
  // A local file header, or the end record of an empty archive.
  return start.size() >= 4 && start[0] == 'P' && start[1] == 'K' &&
         ((start[2] == 3 && start[3] == 4) || (start[2] == 5 && start[3] == 6));
}

ZipArchive::ZipArchive() : source_(std::make_unique<Source>()) {}

ZipArchive::~ZipArchive() {
  // Runs before the members are destroyed, so source_ still exists while minizip closes its
  // stream.
  if (zip_ != nullptr) unzClose(static_cast<unzFile>(zip_));
}

ZipStatus ZipArchive::open(RandomAccess& bytes) {
  std::uint8_t start[4];
  std::size_t got = 0;
  // A source of fewer than four bytes fails here too, as only the bytes got are looked at.
  if (!bytes.readAt(0, start, sizeof start, got) || !looksLikeZip({start, got}))
    return ZipStatus::notZip;
  // Set before unzOpen2_64, which already reads through the callbacks to find the directory.
  source_->bytes = &bytes;
  source_->position = 0;
  zlib_filefunc64_def calls{};
  calls.zopen64_file = openSource;
  calls.zread_file = readSource;
  calls.zwrite_file = writeSource;
  calls.ztell64_file = tellSource;
  calls.zseek64_file = seekSource;
  calls.zclose_file = closeSource;
  calls.zerror_file = errorSource;
  unzFile zip = unzOpen2_64(source_.get(), &calls);
  if (zip == nullptr) return ZipStatus::cutShort;
  // Kept at once, so that the destructor closes the archive whichever way the rest returns.
  zip_ = zip;
  // A ZIP name's length is a 16-bit field: at most 65535 bytes, plus the terminator.
  char name[65536];
  int r = unzGoToFirstFile(zip);
  for (; r == UNZ_OK; r = unzGoToNextFile(zip)) {
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) {
      return ZipStatus::cutShort;
    }
    unz64_file_pos at;
    if (unzGetFilePos64(zip, &at) != UNZ_OK) return ZipStatus::cutShort;
    const std::size_t length = std::min<std::size_t>(info.size_filename, sizeof name - 1);
    entries_.push_back({std::string(name, length), at.pos_in_zip_directory, at.num_of_file,
                        info.uncompressed_size});
  }
  // A directory that ends early, or none where the archive starts with a
  // file: the end of the archive is missing.
  if (r != UNZ_END_OF_LIST_OF_FILE || (entries_.empty() && start[2] == 3))
    return ZipStatus::cutShort;
  // Stable, so entries of the same name stay in directory order and find returns the first of
  // them.
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return ZipStatus::ok;
}

const ZipArchive::Entry* ZipArchive::find(std::string_view name) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), name,
                             [](const Entry& e, std::string_view n) { return e.name < n; });
  // lower_bound gives the first name not below the one sought, which may be a different name.
  if (it == entries_.end() || it->name != name) return nullptr;
  return &*it;
}

bool ZipArchive::has(std::string_view name) const { return find(name) != nullptr; }

std::uint64_t ZipArchive::statedSize(std::string_view name) const {
  const Entry* e = find(name);
  return e == nullptr ? 0 : e->size;
}

ZipStatus ZipArchive::read(std::string_view name, std::uint64_t limit,
                           std::vector<std::uint8_t>& out) {
  out.clear();
  const Entry* e = find(name);
  if (e == nullptr || zip_ == nullptr) return ZipStatus::missing;
  if (e->size > limit) return ZipStatus::tooLarge;
  auto* zip = static_cast<unzFile>(zip_);
  unz64_file_pos at{e->directoryOffset, e->fileNumber};
  if (unzGoToFilePos64(zip, &at) != UNZ_OK) return ZipStatus::damaged;
  if (unzOpenCurrentFile(zip) != UNZ_OK) return ZipStatus::damaged;
  out.resize(static_cast<std::size_t>(e->size));
  std::size_t got = 0;
  bool failed = false;
  while (got < out.size()) {
    // At most 1 MiB a call, so the count fits both the unsigned argument and the int result. An
    // entry of 2.5 MiB takes at least three calls.
    const unsigned want = static_cast<unsigned>(std::min<std::size_t>(out.size() - got, 1u << 20));
    const int n = unzReadCurrentFile(zip, out.data() + got, want);
    // 0 before out is full means the stream ended short of its stated size, which counts as a
    // failure like a negative result.
    if (n <= 0) {
      failed = true;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  // The check of the whole entry comes with its close.
  const int closed = unzCloseCurrentFile(zip);
  if (failed || closed != UNZ_OK) {
    // Leaves the caller only the bytes inflated, without the zeros that resize filled in.
    out.resize(got);
    return ZipStatus::damaged;
  }
  return ZipStatus::ok;
}

}  // namespace quillon
