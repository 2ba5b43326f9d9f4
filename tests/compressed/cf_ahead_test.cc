// Which readers start reading ahead: reads that carry on one from the
// other over a run of blocks do, at every block size; random reads, even
// each across a block edge, reads backwards and reads that skip do not.
// Whatever starts, every read gives the file's bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "compressed/cf_ahead.h"
#include "compressed/cf_state.h"
#include "compressed/cf_fixture.h"

namespace revaro::test {
namespace {

constexpr uint16_t THREADS = 2;
constexpr int32_t BLOCKS = 40;

// Reads of count bytes at each of the positions, given in blocks and
// bytes into the block.
struct Pattern {
  const char* name;
  bool starts;
  std::vector<std::pair<int32_t, int32_t>> at;  // block, offset in it
  int32_t count;                                // bytes per read
};

std::vector<std::pair<int32_t, int32_t>> sequential(int32_t count,
                                                     int32_t size) {
  std::vector<std::pair<int32_t, int32_t>> at;
  for (int32_t p = 0; p + count <= BLOCKS * size; p += count) {
    at.push_back({p / size, p % size});
  }
  return at;
}

std::vector<Pattern> patterns(int32_t size) {
  // Blocks far apart, in an order of no run, each read crossing an edge.
  const int32_t scattered[] = {17, 3, 29, 11, 36, 7, 23, 1, 33, 14, 26, 5};
  std::vector<std::pair<int32_t, int32_t>> across;
  std::vector<std::pair<int32_t, int32_t>> backwards;
  std::vector<std::pair<int32_t, int32_t>> skipping;
  for (const int32_t b : scattered) across.push_back({b, size - 2048});
  for (int32_t b = BLOCKS - 2; b >= 0; --b) backwards.push_back({b, 0});
  for (int32_t b = 0; b + 1 < BLOCKS; b += 2) skipping.push_back({b, 100});
  return {
      {"sequential in small calls", true, sequential(700, size), 700},
      {"sequential in block calls", true, sequential(size, size), size},
      {"random across edges", false, across, 4096},
      {"backwards", false, backwards, 4096},
      {"every other block", false, skipping, 4096},
  };
}

class CfAhead : public CfTest, public testing::WithParamInterface<uint16_t> {
 protected:
  void SetUp() override {
    CfTest::SetUp();
    cf_configure(GetParam(), run_pack, run_unpack);
  }
  void TearDown() override {
    cf_set_read_ahead(0, nullptr);
    CfTest::TearDown();
  }
};

// Bytes that pack under run-length coding, different in every block.
std::string content(int32_t size) {
  std::string s(static_cast<size_t>(BLOCKS * size), '\0');
  for (size_t i = 0; i < s.size(); ++i) {
    s[i] = static_cast<char>('a' + (i / 37 + i / static_cast<size_t>(size)) % 23);
  }
  return s;
}

TEST_P(CfAhead, StartsForReadsThatCarryOnOnly) {
  const int32_t size = GetParam();
  TempDir dir;
  const std::string path = dir.file("f");
  const std::string bytes = content(size);
  const int16_t w = create(path);
  ASSERT_GE(w, 0);
  for (int32_t at = 0; at < BLOCKS * size; at += 8192) {
    ASSERT_EQ(put(w, at, bytes.substr(static_cast<size_t>(at), 8192)), 8192);
  }
  ASSERT_EQ(cf_close(w), 0);
  cf_set_read_ahead(THREADS, run_unpack_alone);
  for (const Pattern& p : patterns(size)) {
    SCOPED_TRACE(p.name);
    const int16_t h = open_ro(path);
    ASSERT_GE(h, 0);
    for (const auto& [block, offset] : p.at) {
      const int32_t from = block * size + offset;
      const auto n = static_cast<uint16_t>(p.count);
      ASSERT_EQ(get(h, from, n), bytes.substr(static_cast<size_t>(from), n));
    }
    EXPECT_EQ(cf_file(h)->ahead != nullptr, p.starts);
    ASSERT_EQ(cf_close(h), 0);
  }
  EXPECT_TRUE(reports().empty());
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, CfAhead,
                         testing::Values(uint16_t{4096}, uint16_t{16384},
                                         uint16_t{32768}, uint16_t{64512}));

}  // namespace
}  // namespace revaro::test
