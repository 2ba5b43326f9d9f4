#include "base/little_endian.h"

#include <gtest/gtest.h>

#include <cstring>

namespace revaro {
namespace {

// Each width, read and written at an odd address, against the bytes the
// files hold lowest first.
TEST(LittleEndian, WordsStandLowestByteFirstAtAnyAddress) {
  const uint8_t bytes[9] = {0xEE, 0x01, 0x02, 0x03, 0x04,
                            0x05, 0x06, 0x07, 0x88};
  EXPECT_EQ(load_le16(bytes + 1), 0x0201u);
  EXPECT_EQ(load_le32(bytes + 1), 0x04030201u);
  EXPECT_EQ(load_le64(bytes + 1), 0x8807060504030201ull);

  uint8_t out[9];
  std::memset(out, 0xEE, sizeof out);
  store_le16(out + 1, 0x0201);
  EXPECT_EQ(std::memcmp(out, bytes, 3), 0);
  EXPECT_EQ(out[3], 0xEE);
  store_le32(out + 1, 0x04030201u);
  EXPECT_EQ(std::memcmp(out, bytes, 5), 0);
  EXPECT_EQ(out[5], 0xEE);
  store_le64(out + 1, 0x8807060504030201ull);
  EXPECT_EQ(std::memcmp(out, bytes, 9), 0);
}

}  // namespace
}  // namespace revaro
