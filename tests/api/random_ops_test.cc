// Randomized sequences of writes anywhere (past the end, leaving holes,
// across block edges), truncations down and up (to block edges, into holes,
// to 0), reads, flushes, and closes with reopens every few steps, over every
// layout, each step checked against a byte model and every reopen against
// the whole of it. REVARO_RANDOM_OPS_SEEDS=N runs N more seeds from 10^6 on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "api/entry_support.h"
#include "api/layouts.h"
#include "api/random_model.h"
#include "revaro/revaro.h"
#include "support/temp_dir.h"

namespace revaro::test {
namespace {

// Seeds every layout runs. Each of 1 (plain, 4096), 4 and 6 (16384,
// 64512), 1003 (512) and 1022 (all but 64512) once lost the committed length
// to a truncation that fell between the device's end and writes not yet
// written back; 100101 (4096), 100131 (16384) and 100238 (512) lost a
// truncation of a compressed file back to the length it had at its open,
// after a commit in between.
const uint32_t kSeeds[] = {1, 2,    3,    4,      5,      6,     7,
                           8, 1003, 1022, 100101, 100131, 100238};

std::vector<uint32_t> seeds() {
  std::vector<uint32_t> all(std::begin(kSeeds), std::end(kSeeds));
  if (const char* more = std::getenv("REVARO_RANDOM_OPS_SEEDS")) {
    const long n = std::strtol(more, nullptr, 10);
    for (long i = 0; i < n; ++i)
      all.push_back(1000000 + static_cast<uint32_t>(i));
  }
  return all;
}

constexpr int kSteps = 160;

class RandomOps : public ::testing::TestWithParam<std::tuple<Layout, uint32_t>>,
                  protected RandomModel {
 protected:
  TempDir dir_;
  std::string path_ = dir_.file("file");
  uint32_t block_ = 0;  // the layout's block: edges are chosen near these
  uint32_t span_ = 0;   // the larger of it and a cache block: holes, lengths
  uint32_t limit_ = 0;  // no write or truncation ends past this
  std::string log_;     // the steps so far, shown when one fails

  // A position: inside the content, a little past its end (a hole), or
  // next to a block edge.
  uint32_t some_position() {
    const uint32_t length = static_cast<uint32_t>(model.size());
    switch (below(4)) {
      case 0:
        return below(length + 1);
      case 1:
        return length + below(3 * span_);
      case 2: {
        const uint32_t edge = block_ * below(length / block_ + 3) + 20;
        return edge - std::min(edge, below(41));
      }
      default:
        return length > 0 ? length - below(std::min(length, 64u)) : 0;
    }
  }

  void write_step(int16_t h) {
    uint32_t at = std::min(some_position(), limit_ - 1);
    const uint32_t n = std::min<uint32_t>(
        below(3) == 0 ? 1 + below(100) : 1 + below(2 * span_), limit_ - at);
    log_ += " W" + std::to_string(at) + "+" + std::to_string(n);
    write_at(h, at, some_bytes(n));
    const uint32_t back = std::min(n, 65534u);
    ASSERT_EQ(
        ZKW_SEEK(h, static_cast<int32_t>(at + n - back), ZKW_SEEK_SET, nullptr),
        ZKW_OK);
    read_here_and_compare(h, at + n - back, back);
  }

  void truncate_step(int16_t h) {
    const uint32_t length = static_cast<uint32_t>(model.size());
    uint32_t to = 0;
    switch (below(5)) {
      case 0:
        to = below(8) == 0 ? 0 : below(length + 1);
        break;
      case 1:
        to = block_ * below(length / block_ + 2);
        break;
      case 2:
        to = length + below(2 * span_);
        break;  // into a hole
      default:
        to = some_position();
        break;
    }
    to = std::min(to, limit_);
    log_ += " T" + std::to_string(to);
    ASSERT_EQ(revaro_truncate(h, static_cast<int32_t>(to)), ZKW_OK) << to;
    model.resize(to);
    // The bytes before the new end, and nothing after it.
    const uint32_t from = to - std::min(to, 300u);
    ASSERT_EQ(ZKW_SEEK(h, static_cast<int32_t>(from), ZKW_SEEK_SET, nullptr),
              ZKW_OK);
    read_here_and_compare(h, from, to - from + 50);
  }

  void read_step(int16_t h) {
    const uint32_t at = some_position();
    ASSERT_EQ(ZKW_SEEK(h, static_cast<int32_t>(at), ZKW_SEEK_SET, nullptr),
              ZKW_OK);
    const uint32_t n = 1 + below(std::min(2 * span_, 65534u));
    read_here_and_compare(h, at, n);
  }

  void expect_length(int16_t h) {
    int32_t length = -1;
    ASSERT_EQ(ZKW_LENGTH(h, &length), ZKW_OK);
    ASSERT_EQ(static_cast<size_t>(length), model.size());
  }

  // Closes h, checks the whole content through a read-only handle, and
  // opens the file for writing again.
  int16_t reopen(int16_t h, const Layout& layout) {
    log_ += " R";
    EXPECT_EQ(ZKW_CLOSE(h), ZKW_OK);
    const int16_t reader = open_reader(path_);
    check_whole(reader);
    int32_t sums = -1;
    EXPECT_EQ(revaro_checksums(reader, &sums), ZKW_OK);
    EXPECT_EQ(sums,
              layout.checksums ? REVARO_CHECKSUMS_VALID : REVARO_CHECKSUMS_NONE)
        << "steps:" << log_;
    EXPECT_EQ(ZKW_CLOSE(reader), ZKW_OK);
    return open_layout(path_, layout, false, 16 + 16 * below(4));
  }
};

TEST_P(RandomOps, MatchTheModelThroughReopens) {
  const auto& [layout, seed] = GetParam();
  rng.seed(seed);
  block_ = static_cast<uint32_t>(layout.block_size);
  span_ = std::max(block_, 16384u);
  limit_ = 24 * span_;
  int16_t h = open_layout(path_, layout, true, 64);
  int until_reopen = 1 + static_cast<int>(below(8));
  for (int step = 0; step < kSteps && !HasFatalFailure(); ++step) {
    SCOPED_TRACE(step);
    const uint32_t kind = below(20);
    if (kind < 8) {
      write_step(h);
    } else if (kind < 12) {
      truncate_step(h);
    } else if (kind < 17) {
      read_step(h);
    } else {
      log_ += " F";
      ASSERT_EQ(ZKW_FLUSH(h), ZKW_OK);
    }
    if (HasFatalFailure()) break;
    expect_length(h);
    if (--until_reopen == 0) {
      h = reopen(h, layout);
      until_reopen = 1 + static_cast<int>(below(8));
      expect_length(h);
    }
  }
  h = reopen(h, layout);
  EXPECT_EQ(ZKW_CLOSE(h), ZKW_OK);
  if (HasFailure()) ADD_FAILURE() << "steps:" << log_;
}

INSTANTIATE_TEST_SUITE_P(All, RandomOps,
                         ::testing::Combine(::testing::ValuesIn(kLayouts),
                                            ::testing::ValuesIn(seeds())),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  "_seed" +
                                  std::to_string(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace revaro::test
