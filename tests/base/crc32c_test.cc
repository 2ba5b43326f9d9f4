// CRC-32C: known values, and the instruction path agreeing with the table
// at every length and alignment.
#include "base/crc32c.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace revaro {
namespace {

// Both crc32c and crc32c_table are first held to fixed checksums, so the second test can use the
// table form as its reference while it caps crc32c at 2, 1 and 0 in turn.
TEST(Crc32c, KnownValues) {
  struct Case {
    std::string bytes;
    uint32_t crc;
  };
  const Case cases[] = {
      {"", 0x00000000u},
      {"a", 0xC1D04330u},
      {"123456789", 0xE3069283u},
      {std::string(32, '\0'), 0x8A9136AAu},
      {std::string(32, '\xFF'), 0x62A8AB43u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(crc32c(0, c.bytes.data(), c.bytes.size()), c.crc) << c.bytes;
    EXPECT_EQ(crc32c_table(0, c.bytes.data(), c.bytes.size()), c.crc);
  }
}

TEST(Crc32c, EveryPathAgreesAndContinues) {
  std::mt19937 rng(7);
  // Must cover the largest offset plus the largest length, 7 + 65536 = 65543 bytes.
  std::vector<uint8_t> data(70000);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  for (int8_t cap : {2, 1, 0}) {
    const int8_t before = crc32c_cap(cap);
    for (size_t offset = 0; offset < 8; ++offset) {
      for (size_t length :
           {0u, 1u, 7u, 8u, 9u, 31u, 32u, 33u, 255u, 256u, 257u, 383u, 384u,
            392u, 512u, 3071u, 3072u, 3463u, 4095u, 16384u, 65536u}) {
        const uint8_t* p = data.data() + offset;
        const uint32_t whole = crc32c(0, p, length);
        EXPECT_EQ(whole, crc32c_table(0, p, length))
            << int(cap) << " " << offset << " " << length;
        // Length 8 splits into 2 and 6, so the continuing call starts at a different alignment;
        // lengths 0 and 1 leave the first part empty.
        const size_t cut = length / 3;
        EXPECT_EQ(crc32c(crc32c(0, p, cut), p + cut, length - cut), whole);
      }
    }
    // The EXPECT checks above do not return on failure, so the earlier cap is put back even then.
    crc32c_cap(before);
  }
}

}  // namespace
}  // namespace revaro
