// ZIP archives and EPUB books made for the tests, the fuzz seeds and the
// benchmarks, written with minizip's writer (the program only reads ZIP).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testkit/bytes.h"

namespace quillon::testkit {

struct ZipMember {
  std::string name;
  std::string content;
  bool stored = false;  // no compression (an EPUB's mimetype)
};

// The archive, in memory; members in the order given.
Bytes makeZip(const std::vector<ZipMember>& members);

// Every file under folder (its paths relative to it, '/' between parts),
// "mimetype" first and stored as EPUB wants it, the others in name order.
std::vector<ZipMember> folderMembers(const std::string& folder);

}  // namespace quillon::testkit
