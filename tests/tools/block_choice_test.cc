// The block size of a new compressed file, chosen and checked by the length
// it must hold, on both sides of every limit.
#include "block_choice.h"

#include <gtest/gtest.h>

#include <string>

#include "commands.h"

namespace revaro::cli {
namespace {

// 64-bit, since 2 * GIB does not fit a 32-bit int.
constexpr int64_t GIB = int64_t{1} << 30;

struct ChoiceCase {
  int64_t length;
  int requested;  // BLOCK_SIZE_AUTO: the tool's choice
  int chosen;     // 0: refused
  // Searched for only when the choice is refused, so accepted rows leave it empty.
  const char* message;  // part of the refusal
};

// A block size holds at most 65535 blocks, so rows sit on that product and one byte past it: 65535
// * 16384 = 1073725440 bytes still gets 16384, one more gets 32768. For 64512 the product exceeds
// 2 GiB, so the limit there is 2 GiB - 1. GIB + 1 is refused at 16384 because 1 GiB is already
// 16384 bytes over that size's capacity.
TEST(BlockChoice, SmallestThatHoldsTheFileOrARefusalNamingOne) {
  const ChoiceCase cases[] = {
      {0, BLOCK_SIZE_AUTO, 16384, ""},
      {65535 * int64_t{16384}, BLOCK_SIZE_AUTO, 16384, ""},
      {65535 * int64_t{16384} + 1, BLOCK_SIZE_AUTO, 32768, ""},
      {65535 * int64_t{32768}, BLOCK_SIZE_AUTO, 32768, ""},
      {65535 * int64_t{32768} + 1, BLOCK_SIZE_AUTO, 64512, ""},
      {2 * GIB - 1, BLOCK_SIZE_AUTO, 64512, ""},
      {2 * GIB, BLOCK_SIZE_AUTO, 0, "too large to store compressed (at most 2 GiB)"},
      {2 * GIB, 64512, 0, "too large to store compressed (at most 2 GiB)"},
      {65535 * int64_t{4096}, 4096, 4096, ""},
      {65535 * int64_t{4096} + 1, 4096, 0,
       "blocks of 4096 bytes, which hold at most 268431360 bytes (256.0 MiB); "
       "--block-size 16384 would do"},
      {65535 * int64_t{64} + 1, 64, 0, "--block-size 16384 would do"},
      {GIB + 1, 16384, 0, "--block-size 32768 would do"},
      {2 * GIB - 1, 32768, 0, "--block-size 64512 would do"},
      {100, 64, 64, ""},
  };
  for (const ChoiceCase& c : cases) {
    // No row expects -1, so a success that never sets chosen fails the comparison.
    int chosen = -1;
    std::string error;
    const bool ok = choose_block_size(c.length, c.requested, &chosen, &error);
    EXPECT_EQ(ok, c.chosen != 0) << c.length << " / " << c.requested << ": " << error;
    if (ok) {
      EXPECT_EQ(chosen, c.chosen) << c.length << " / " << c.requested;
      // Ties the choice to block_capacity, so the two functions cannot disagree about a limit
      // unnoticed.
      EXPECT_GE(block_capacity(chosen), c.length);
    } else {
      EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
  }
}

}  // namespace
}  // namespace revaro::cli
