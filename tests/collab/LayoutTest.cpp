// Record layouts on the host (the 32-bit target's are proven by the cross-compiled check), and
// the one record whose field order differs from the platform's look-alike.
#include <gtest/gtest.h>

#include <cstring>

#include "RecordLayout.h"

namespace {

TEST(RecordLayout, TrectStoresTopLeftBottomRight) {
  tagTrect r;
  r.l = 1;
  r.t = 2;
  r.r = 3;
  r.b = 4;
  int memory[4];
  std::memcpy(memory, &r, sizeof memory);
  EXPECT_EQ(memory[0], 2);
  EXPECT_EQ(memory[1], 1);
  EXPECT_EQ(memory[2], 4);
  EXPECT_EQ(memory[3], 3);
}

TEST(RecordLayout, PlatformRecordsAreTheContractsRecords) {
  static_assert(std::is_same<tagPOINT, POINT>::value, "POINT");
  static_assert(std::is_same<tagLOGPALETTE, LOGPALETTE>::value, "LOGPALETTE");
  static_assert(std::is_same<tagPALETTEENTRY, PALETTEENTRY>::value, "PALETTEENTRY");
  // A palette of n entries occupies 4 + 4n bytes.
  EXPECT_EQ(offsetof(tagLOGPALETTE, palPalEntry) + 3 * sizeof(tagPALETTEENTRY), 16u);
}

}  // namespace
