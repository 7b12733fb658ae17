// The byte strings the test models work on.
#pragma once

#include <cstdint>
#include <vector>

namespace quillon::testkit {

using Bytes = std::vector<std::uint8_t>;

}  // namespace quillon::testkit
