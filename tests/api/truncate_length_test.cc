// The committed length after truncations that meet bytes the cache has not
// yet written back: writes past the end, then cuts into them or past them,
// and growths by truncation, on plain and compressed files, checked after a
// close and a reopen, with block checksums still valid where there are any.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/entry_support.h"
#include "api/layouts.h"
#include "revaro/revaro.h"
#include "support/print_fields.h"
#include "support/temp_dir.h"

namespace revaro::test {
namespace {

// One step: a truncation to at, 1000 bytes written at at (a single byte
// for W1), or a flush.
struct Step {
  char what;  // 'T', 'W' or 'F'
  int32_t at;
  bool one = false;
};

struct Case {
  const char* name;
  int32_t committed;  // the length committed before the steps
  std::vector<Step> steps;
};

void PrintTo(const Case& c, std::ostream* os) {
  print_fields(os, "name", c.name, "committed", c.committed);
}

Step T(int32_t at) { return {'T', at}; }
Step W(int32_t at) { return {'W', at}; }
Step W1(int32_t at) { return {'W', at, true}; }
const Step F{'F', 0};

const Case kCases[] = {
    {"cut_grow_cut", 1048544, {T(100000), W(900000), T(500000)}},
    {"write_far_cut_between", 1048544, {W(2000000), T(1500000)}},
    {"cut_write_cut_between", 1048544, {T(100000), W(200000), T(150000)}},
    {"two_writes_cut_between", 1048544, {W(1100000), W(2000000), T(1500000)}},
    {"two_writes_cut_below", 1048544, {W(1100000), W(1400000), T(1200000)}},
    {"small_file_byte_far", 100, {W1(20000), T(200)}},
    {"empty_file_byte_far", 0, {W1(20000), T(200)}},
    {"cut_to_zero_then_grow", 1048544, {W(1500000), T(0), T(70000)}},
    {"grow_then_cut_into_write", 1048544, {T(3000000), W(2000000), T(2000500)}},
    {"grown_written_committed_cut_to_zero", 0, {T(8211), W(56080), F, T(0)}},
    {"empty_grown_by_truncation", 0, {T(60289)}},
    {"grown_by_truncation", 1048544, {T(2000000)}},
    {"grown_cut_and_written", 0, {W(0), T(60289), T(38198), W(38193)}},
};

class TruncateLength
    : public ::testing::TestWithParam<std::tuple<Case, Layout>> {
 protected:
  TempDir dir_;
};

TEST_P(TruncateLength, SurvivesAReopen) {
  const auto& [c, layout] = GetParam();
  const std::string path = dir_.file("file");
  std::string model = sample_bytes(static_cast<size_t>(c.committed), 7);
  int16_t h = open_layout(path, layout, true);
  ASSERT_EQ(write_bytes(h, model), ZKW_OK);
  ASSERT_EQ(ZKW_CLOSE(h), ZKW_OK);

  h = open_layout(path, layout, false);
  uint32_t seed = 11;
  for (const Step& s : c.steps) {
    if (s.what == 'F') {
      ASSERT_EQ(ZKW_FLUSH(h), ZKW_OK);
    } else if (s.what == 'W') {
      const std::string b = sample_bytes(s.one ? 1 : 1000, seed++);
      ASSERT_EQ(ZKW_SEEK(h, s.at, ZKW_SEEK_SET, nullptr), ZKW_OK);
      ASSERT_EQ(write_bytes(h, b), ZKW_OK);
      if (model.size() < s.at + b.size()) model.resize(s.at + b.size());
      model.replace(static_cast<size_t>(s.at), b.size(), b);
    } else {
      ASSERT_EQ(revaro_truncate(h, s.at), ZKW_OK);
      model.resize(static_cast<size_t>(s.at));
    }
  }
  ZKW_STATUS status;
  int32_t length = -1;
  ASSERT_EQ(ZKW_LENGTH(h, &length), ZKW_OK);
  EXPECT_EQ(static_cast<size_t>(length), model.size());
  ASSERT_EQ(ZKW_CLOSE(h), ZKW_OK);

  h = open_reader(path);
  int32_t sums = -1;
  EXPECT_EQ(revaro_checksums(h, &sums), ZKW_OK);
  EXPECT_EQ(sums,
            layout.checksums ? REVARO_CHECKSUMS_VALID : REVARO_CHECKSUMS_NONE);
  ASSERT_EQ(ZKW_LENGTH(h, &length), ZKW_OK);
  EXPECT_EQ(static_cast<size_t>(length), model.size());
  EXPECT_TRUE(read_all(h, &status) == model);
  EXPECT_EQ(status, ZKW_OK);
  ASSERT_EQ(ZKW_CLOSE(h), ZKW_OK);
}

INSTANTIATE_TEST_SUITE_P(All, TruncateLength,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::ValuesIn(kLayouts)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  "_" + std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace revaro::test
