// Giving a store's space back: the free last chunk cut off the store end,
// the unused end of a record returned, and records taken only below a
// position; the store stays sound (tree and tiling) after each.
#include "records/hf_trim.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/hf.h"
#include "records/hf_walk.h"
#include "support/temp_dir.h"

namespace revaro {
namespace {

class Trim : public testing::Test {
 protected:
  test::TempDir dir_;
  int16_t h_ = hf_open(dir_.file("store").c_str(), MODE_CREATE_FILE,
                       PERM_CREATE_FILE, nullptr, 0);

  ~Trim() override { hf_close(h_); }

  // Records of the given lengths, in store order.
  std::vector<uint32_t> records(const std::vector<uint32_t>& lengths) {
    std::vector<uint32_t> out;
    for (uint32_t n : lengths) out.push_back(hf_alloc(h_, 0, n));
    return out;
  }

  void expect_sound() {
    EXPECT_EQ(hf_check(h_), 0);
    uint64_t at = 0;
    EXPECT_EQ(hf_walk(h_, [](void*, uint64_t, uint64_t, bool) {}, nullptr, &at),
              HF_WALK_SOUND)
        << "at " << at;
  }
};

struct TrimCase {
  const char* name;
  std::vector<int> freed;  // indexes of the three records released
  int end_at;              // the record whose chunk becomes the end; -1:
                           // unchanged, 3: the empty store
};

class TrimEnd : public Trim, public testing::WithParamInterface<TrimCase> {};

TEST_P(TrimEnd, CutsOnlyAFreeLastChunk) {
  const TrimCase& c = GetParam();
  const std::vector<uint32_t> r = records({100, 200, 300});
  const uint32_t end = hf_end(h_);
  for (int i : c.freed) ASSERT_NE(hf_free(h_, r[i]), HF_FAILED);
  const uint32_t expected = c.end_at < 0    ? end
                            : c.end_at == 3 ? HF_HEADER_SIZE
                                            : r[c.end_at] - HF_WORD;
  EXPECT_EQ(hf_trim(h_), expected);
  EXPECT_EQ(hf_end(h_), expected);
  expect_sound();
  EXPECT_EQ(hf_trim(h_), expected);  // nothing more to cut
  // A record no free chunk holds grows the store from the new end.
  EXPECT_EQ(hf_alloc(h_, 0, 1000), expected + HF_WORD);
  expect_sound();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrimEnd,
    testing::Values(TrimCase{"LastInUse", {0}, -1},
                    TrimCase{"LastFree", {2}, 2},
                    TrimCase{"LastTwoFree", {2, 1}, 1},
                    TrimCase{"FreeBelowOnly", {1}, -1},
                    TrimCase{"AllFree", {0, 1, 2}, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Trim, ShrinkReturnsTheUnusedEndAndKeepsTheBytes) {
  const std::vector<uint32_t> r = records({1000, 40});
  std::vector<uint8_t> bytes(100);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(hf_seek(h_, r[0], 0), r[0]);
  ASSERT_EQ(hf_write(h_, 100, bytes.data()), 100);
  EXPECT_EQ(hf_shrink(h_, r[0], 100), r[0]);
  const uint32_t length = hf_record_length(h_, r[0]);
  EXPECT_GE(length, 100u);
  EXPECT_LT(length, 100u + HF_MIN_CHUNK);
  EXPECT_EQ(hf_free_total(h_), 1000u - length);
  expect_sound();
  // Shrinking again to the same length changes nothing; the freed end
  // merges with a free chunk after it.
  EXPECT_EQ(hf_shrink(h_, r[0], 100), r[0]);
  ASSERT_NE(hf_free(h_, r[1]), HF_FAILED);
  EXPECT_EQ(hf_shrink(h_, r[0], 20), r[0]);
  expect_sound();
  std::vector<uint8_t> back(20);
  ASSERT_EQ(hf_seek(h_, r[0], 0), r[0]);
  ASSERT_EQ(hf_read(h_, 20, back.data()), 20);
  EXPECT_TRUE(std::equal(back.begin(), back.end(), bytes.begin()));
  EXPECT_EQ(hf_trim(h_), r[0] + hf_record_length(h_, r[0]));
  expect_sound();
}

TEST_F(Trim, AllocBelowTakesOnlyFreeSpaceUnderTheLimit) {
  const std::vector<uint32_t> r = records({400, 100, 400, 100});
  ASSERT_NE(hf_free(h_, r[0]), HF_FAILED);
  const uint32_t end = hf_end(h_);
  EXPECT_EQ(hf_alloc_below(h_, 300, r[0] - HF_WORD), 0u);  // at the limit
  EXPECT_EQ(hf_alloc_below(h_, 500, r[3]), 0u);  // nothing large enough
  EXPECT_EQ(hf_end(h_), end);
  EXPECT_EQ(hf_alloc_below(h_, 300, r[3]), r[0]);
  EXPECT_EQ(hf_end(h_), end);
  expect_sound();
  EXPECT_EQ(hf_alloc_below(h_, 0, r[3]), HF_FAILED);
}

// A record moved down takes the smallest free chunk below the limit that
// holds it, though a larger one lies above the limit.
TEST_F(Trim, AllocBelowTakesTheBestFitUnderTheLimit) {
  const std::vector<uint32_t> r = records({400, 64, 600, 64, 2000, 64});
  ASSERT_NE(hf_free(h_, r[0]), HF_FAILED);
  ASSERT_NE(hf_free(h_, r[4]), HF_FAILED);
  EXPECT_EQ(hf_alloc_below(h_, 150, r[2]), r[0]);
  EXPECT_EQ(hf_alloc_below(h_, 1000, r[2]), 0u);
  expect_sound();
}

// The wide store takes the smallest free chunk below the limit that holds
// the record too.
TEST(TrimWide, AllocBelowTakesTheBestFitUnderTheLimit) {
  const test::TempDir dir;
  const int16_t h = hf_open_wide(dir.file("store").c_str(), MODE_CREATE_FILE,
                                 PERM_CREATE_FILE, nullptr, 0);
  ASSERT_NE(h, -1);
  std::vector<uint64_t> r;
  for (const uint64_t n : {400, 64, 600, 64, 2000, 64}) {
    r.push_back(hf_alloc_wide(h, 0, n));
  }
  ASSERT_NE(hf_free_wide(h, r[0]), HF_FAILED);
  ASSERT_NE(hf_free_wide(h, r[4]), HF_FAILED);
  const uint64_t end = hf_end_wide(h);
  EXPECT_EQ(hf_alloc_below_wide(h, 500, r[2]), 0u);  // nothing large enough
  EXPECT_EQ(hf_alloc_below_wide(h, 150, r[0] - 8), 0u);  // at the limit
  EXPECT_EQ(hf_alloc_below_wide(h, 150, r[2]), r[0]);
  EXPECT_EQ(hf_end_wide(h), end);
  EXPECT_EQ(hf_check(h), 0);
  EXPECT_EQ(hf_alloc_below_wide(h, 0, r[2]), HF_FAILED);
  // What is left of the first chunk still takes a record below the limit.
  const uint64_t next = hf_alloc_below_wide(h, 100, r[2]);
  EXPECT_GT(next, r[0]);
  EXPECT_LT(next, r[2]);
  EXPECT_EQ(hf_check(h), 0);
  hf_close(h);
}

}  // namespace
}  // namespace revaro
