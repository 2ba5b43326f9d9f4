// The pseudo-random generator: its range and a sequence that a seed
// repeats.
#include "platform/random.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace revaro {
namespace {

TEST(Random, SeedRepeatsTheSequenceWithinRange) {
  platform_seed(77);
  std::vector<int16_t> first;
  for (int i = 0; i < 1000; ++i) first.push_back(platform_random());
  platform_seed(77);
  std::set<int> digits;
  for (int i = 0; i < 1000; ++i) {
    const int16_t v = platform_random();
    ASSERT_EQ(v, first[i]);
    ASSERT_GE(v, 0);
    ASSERT_LE(v, RANDOM_MAX);
    digits.insert(v % 10);
  }
  EXPECT_EQ(digits.size(), 10u);
  platform_seed(78);
  EXPECT_NE(platform_random(), first[0]);
}

}  // namespace
}  // namespace revaro
