// Filling an options record of the size its caller was built with: the
// record grew by codec and level, and a program built before them still
// calls the function of the old name with a record of 28 bytes.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "revaro/revaro.h"

namespace revaro {
namespace {

constexpr uint8_t UNTOUCHED = 0xA5;

REVARO_OPTIONS defaults() {
  REVARO_OPTIONS o;
  revaro_options_init_sized(&o, sizeof o);
  return o;
}

TEST(CodecOptions, EachCallerGetsTheRecordOfItsOwnSize) {
  const REVARO_OPTIONS full = defaults();
  EXPECT_EQ(full.size, sizeof(REVARO_OPTIONS));
  EXPECT_EQ(full.codec, REVARO_CODEC_NATIVE);
  EXPECT_EQ(full.level, 0);
  const struct {
    uint32_t size;
    uint32_t filled;
  } cases[] = {{0, 0},   {3, 0},   {4, 4},   {10, 8},
               {28, 28}, {32, 32}, {36, 36}, {100, sizeof(REVARO_OPTIONS)}};
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes(200, UNTOUCHED);
    auto* record = reinterpret_cast<REVARO_OPTIONS*>(bytes.data());
    revaro_options_init_sized(record, c.size);
    if (c.filled != 0) {
      EXPECT_EQ(record->size, c.filled) << c.size;
      EXPECT_EQ(std::memcmp(bytes.data() + 4, reinterpret_cast<const uint8_t*>(&full) + 4,
                            c.filled - 4),
                0)
          << c.size;
    }
    for (size_t i = c.filled; i < bytes.size(); ++i) {
      ASSERT_EQ(bytes[i], UNTOUCHED) << c.size << " at " << i;
    }
  }
  revaro_options_init_sized(nullptr, sizeof(REVARO_OPTIONS));
}

TEST(CodecOptions, TheFunctionOfTheOldNameFillsTheOldRecord) {
  std::vector<uint8_t> bytes(sizeof(REVARO_OPTIONS) + 8, UNTOUCHED);
  auto* record = reinterpret_cast<REVARO_OPTIONS*>(bytes.data());
  // The function itself, as a program built before the macro calls it.
  (revaro_options_init)(record);
  const size_t old_size = offsetof(REVARO_OPTIONS, codec);
  EXPECT_EQ(record->size, old_size);
  EXPECT_EQ(record->file_block_size, REVARO_DEFAULT_FILE_BLOCK_SIZE);
  for (size_t i = old_size; i < bytes.size(); ++i) {
    ASSERT_EQ(bytes[i], UNTOUCHED) << i;
  }
  // The macro fills the whole record.
  REVARO_OPTIONS o;
  std::memset(&o, UNTOUCHED, sizeof o);
  revaro_options_init(&o);
  EXPECT_EQ(o.size, sizeof o);
  EXPECT_EQ(o.codec, REVARO_CODEC_NATIVE);
  EXPECT_EQ(o.level, 0);
}

}  // namespace
}  // namespace revaro
