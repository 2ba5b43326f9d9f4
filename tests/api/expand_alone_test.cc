// The expansion that reading-ahead threads use gives back every block it
// is given whole, up to the largest block, as the layer's own expansion
// does.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "api/expand_alone.h"
#include "codec/codec.h"

namespace revaro {
namespace {

class ExpandAlone : public testing::TestWithParam<uint16_t> {};

TEST_P(ExpandAlone, GivesTheWholeBlock) {
  const uint16_t size = GetParam();
  std::string block(size, '\0');
  for (size_t i = 0; i < block.size(); ++i) {
    block[i] = static_cast<char>("revaro blocks "[i % 14] + (i / 4096) % 3);
  }
  std::vector<uint8_t> packed(size + 64u);
  const int16_t stored = block_compress(packed.data(), block.data(), size, size);
  ASSERT_GT(stored, 0);
  ASSERT_LT(static_cast<uint16_t>(stored), size);
  std::string out(size + 64u, '\0');
  const int16_t got = expand_alone(out.data(), packed.data(),
                                   static_cast<uint16_t>(stored), size);
  ASSERT_EQ(static_cast<uint16_t>(got), size);
  EXPECT_TRUE(out.substr(0, size) == block);
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, ExpandAlone,
                         testing::Values(uint16_t{4096}, uint16_t{32767},
                                         uint16_t{32768}, uint16_t{64512}));

}  // namespace
}  // namespace revaro
