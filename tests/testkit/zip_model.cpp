/*
 * Builds a ZIP archive wholly in memory by giving minizip file callbacks that work on a growing
 * byte vector instead of a disk file. A folder is first read into a sorted member list, which is
 * then written out entry by entry in that same order. Both steps hold every member's full content
 * in memory.
 */
#include "testkit/zip_model.h"

#include <minizip/zip.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace quillon::testkit {

namespace {

// minizip writes through these into a byte vector.
struct Sink {
  Bytes bytes;
  std::uint64_t position = 0;
};

// minizip hands the path argument of zipOpen2_64 through untouched, so the address of the Sink
// travels as the "path" and comes back as the stream for the other callbacks.
voidpf openSink(voidpf, const void* path, int) { return const_cast<void*>(path); }

uLong readSink(voidpf, voidpf stream, void* buf, uLong size) {
  auto* s = static_cast<Sink*>(stream);
  // A seek may leave the position past the end; with 10 bytes and position 12, left is 0 rather
  // than a wrapped unsigned difference.
  const std::uint64_t left = s->position < s->bytes.size() ? s->bytes.size() - s->position : 0;
  const uLong take = static_cast<uLong>(std::min<std::uint64_t>(size, left));
  if (take != 0) std::memcpy(buf, s->bytes.data() + s->position, take);
  s->position += take;
  return take;
}

uLong writeSink(voidpf, voidpf stream, const void* buf, uLong size) {
  auto* s = static_cast<Sink*>(stream);
  // Grows only when the write passes the end, because minizip also seeks back to fill in an
  // entry's header, and that must overwrite in place.
  if (s->bytes.size() < s->position + size) s->bytes.resize(s->position + size);
  if (size != 0) std::memcpy(s->bytes.data() + s->position, buf, size);
  s->position += size;
  return size;
}

ZPOS64_T tellSink(voidpf, voidpf stream) { return static_cast<Sink*>(stream)->position; }

long seekSink(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* s = static_cast<Sink*>(stream);
  std::uint64_t base = 0;
  if (origin == ZLIB_FILEFUNC_SEEK_CUR) base = s->position;
  if (origin == ZLIB_FILEFUNC_SEEK_END) base = s->bytes.size();
  s->position = base + offset;
  return 0;
}

int closeSink(voidpf, voidpf) { return 0; }
int errorSink(voidpf, voidpf) { return 0; }

}  // namespace

Bytes makeZip(const std::vector<ZipMember>& members) {
  Sink sink;
  zlib_filefunc64_def calls{};
  calls.zopen64_file = openSink;
  calls.zread_file = readSink;
  calls.zwrite_file = writeSink;
  calls.ztell64_file = tellSink;
  calls.zseek64_file = seekSink;
  calls.zclose_file = closeSink;
  calls.zerror_file = errorSink;
  zipFile zip = zipOpen2_64(&sink, APPEND_STATUS_CREATE, nullptr, &calls);
  if (zip == nullptr) return {};
  for (const ZipMember& m : members) {
    zip_fileinfo info{};
    // minizip has to be told before the data arrives whether an entry needs 64-bit size fields.
    const bool big = m.content.size() > 0xFFFFFFFFull - 1024;
    zipOpenNewFileInZip64(zip, m.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                          m.stored ? 0 : Z_DEFLATED, m.stored ? 0 : Z_DEFAULT_COMPRESSION,
                          big ? 1 : 0);
    std::size_t at = 0;
    while (at < m.content.size()) {
      // The write call takes an unsigned length, so content goes in pieces of at most 16777216
      // bytes: 40000000 bytes make two full pieces and one of 6445568.
      const unsigned n =
          static_cast<unsigned>(std::min<std::size_t>(m.content.size() - at, 1u << 24));
      zipWriteInFileInZip(zip, m.content.data() + at, n);
      at += n;
    }
    zipCloseFileInZip(zip);
  }
  // Closing writes the central directory into the sink, so the bytes are complete only after it.
  zipClose(zip, nullptr);
  return sink.bytes;
}

std::vector<ZipMember> folderMembers(const std::string& folder) {
  namespace fs = std::filesystem;
  std::vector<ZipMember> members;
  for (const auto& entry : fs::recursive_directory_iterator(fs::u8path(folder))) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    ZipMember m;
    m.name = fs::relative(entry.path(), fs::u8path(folder)).generic_string();
    m.content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    m.stored = m.name == "mimetype";
    members.push_back(std::move(m));
  }
  // Directory iteration has no specified order; sorting gives the same archive order for the same
  // files.
  std::sort(members.begin(), members.end(), [](const ZipMember& a, const ZipMember& b) {
    if ((a.name == "mimetype") != (b.name == "mimetype")) return a.name == "mimetype";
    return a.name < b.name;
  });
  return members;
}

}  // namespace quillon::testkit
