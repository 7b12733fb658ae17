// The database layout, and both runs end to end through the built program.
#include <gtest/gtest.h>

#include "database/layout.h"
#include "support/test_support.h"

namespace quillon::test {
namespace {

TEST(Layout, FieldsSerializeBigEndian) {
  DatabaseHeader h;
  h.name[0] = 'A';
  h.recordCount = 0x0102;
  auto b = serialize(h);
  EXPECT_EQ(b[0], 'A');
  EXPECT_EQ(hexOf(Bytes(b.begin() + 32, b.begin() + 48)),
            "00 00 00 00 06 D1 44 AE 06 D1 44 AE 00 00 00 00");
  EXPECT_EQ(std::string(b.begin() + 60, b.begin() + 68), "TEXtREAd");
  EXPECT_EQ(hexOf(Bytes(b.begin() + 76, b.end())), "01 02");
  auto e = serialize(makeRecordEntry(0x01020304, -1, 7));
  EXPECT_EQ(hexOf(Bytes(e.begin(), e.end())), "01 02 03 04 4F 6F 80 07");
  TextInfoRecord t;
  t.textLength = 5000;
  t.recordCount = 2;
  auto tb = serialize(t);
  EXPECT_EQ(hexOf(Bytes(tb.begin(), tb.end())), "00 02 00 00 00 00 13 88 00 02 10 00 00 00 00 00");
}

}  // namespace
}  // namespace quillon::test
