// Random reads, writes and seeks through the cache over real files, checked
// byte for byte against a plain in-memory copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "cache/lru.h"
#include "cache/lru_file.h"
#include "support/print_fields.h"
#include "support/temp_dir.h"

namespace revaro {
namespace {

// The seed fixes every choice of a run, so a failing row replays the same steps when built with
// the same standard library.
struct Workload {
  uint16_t block_setting;
  uint16_t cache_kb;
  uint32_t seed;
  bool passing;  // over a device that lets transfers pass the cache
};

void PrintTo(const Workload& c, std::ostream* os) {
  test::print_fields(os, "block_setting", c.block_setting, "cache_kb",
                     c.cache_kb, "seed", c.seed, "passing", c.passing);
}

// Two-part transfers as two calls of the plain device.
int32_t read_two(int16_t h, void* first, uint16_t first_count, void* second,
                 uint16_t second_count) {
  const uint16_t got = plain_read(h, first, first_count);
  if (got == DEVICE_IO_FAILED) return -1;
  // A short first part ends the transfer, so the second buffer is left alone: 60 bytes of 100
  // returns 60.
  if (got < first_count) return got;
  const uint16_t more = plain_read(h, second, second_count);
  // A failure in the second part makes the whole result -1, although the first buffer is already
  // filled. The sum can exceed 16 bits, which is why the result is an int32_t.
  return more == DEVICE_IO_FAILED ? -1 : first_count + more;
}

// Unlike a read, a short count in either part is a failure, so a result other than -1 is the full
// sum.
int32_t write_two(int16_t h, const void* first, uint16_t first_count,
                  const void* second, uint16_t second_count) {
  if (plain_write(h, first, first_count) != first_count) return -1;
  if (plain_write(h, second, second_count) != second_count) return -1;
  return first_count + second_count;
}

// The plain device, letting reads and writes pass the cache.
const DEVICE_OPS PASSING_DEVICE = {
    plain_open,  plain_close, plain_seek,     plain_tell, plain_read,
    plain_write, nullptr,     plain_truncate, true,       true,
    read_two,    write_two};

class RandomWorkload : public testing::TestWithParam<Workload> {
 protected:
  // Runs after a failed assertion too, when the handle may still be open. The settings are shared
  // by the whole process, so they are put back for the tests that follow.
  void TearDown() override {
    if (lru_is_open(h_)) lru_close(h_);
    lru_settings() = LRU_SETTINGS{LRU_DEFAULT_BLOCK_SIZE, LRU_DEFAULT_CACHE_KB,
                                  &PLAIN_DEVICE};
  }

  void open(uint16_t mode, uint16_t permission) {
    const Workload& w = GetParam();
    lru_configure(w.block_setting, w.cache_kb,
                  w.passing ? &PASSING_DEVICE : &PLAIN_DEVICE);
    h_ = lru_open(path_.c_str(), mode, permission);
    ASSERT_GE(h_, 0);
  }

  // Must be declared before path_, whose initializer calls it.
  test::TempDir dir_;
  std::string path_ = dir_.file("data");
  int16_t h_ = -1;
};

TEST_P(RandomWorkload, MatchesAPlainCopy) {
  const Workload& w = GetParam();
  std::mt19937 rng(w.seed);
  // Both bounds are included. Every draw advances the one generator, so adding or removing a draw
  // changes all later steps of every seed.
  auto pick = [&rng](int64_t lo, int64_t hi) {
    return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
  };
  std::vector<uint8_t> model;
  int64_t position = 0;
  open(MODE_CREATE_FILE, PERM_CREATE_FILE);
  // Taken from the open handle because the setting may be rounded: 1000 becomes 512.
  const int64_t block = lru_record(h_)->block_size;
  const int64_t span = std::max<int64_t>(4 * block, 3000);
  std::vector<uint8_t> buffer;
  std::vector<uint8_t> noise(0x20000);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(rng());

  const int steps = block >= 4096 ? 1000 : 3000;
  for (int step = 0; step < steps; ++step) {
    const int64_t what = pick(0, 99);
    if (what < 30) {  // seek
      const int16_t origin = static_cast<int16_t>(pick(0, 2));
      const int64_t size = static_cast<int64_t>(model.size());
      // Past the end now and then, while the file stays near 32 blocks.
      const int64_t target = pick(0, size + (size < 32 * block ? span : 0));
      // The offset passed to lru_seek is relative to the origin, while the result is absolute.
      // With position 300, origin 1 and target 100 the offset is -200 and the expected result 100.
      const int64_t base = origin == 0 ? 0 : (origin == 1 ? position : size);
      ASSERT_EQ(lru_seek(h_, static_cast<int32_t>(target - base), origin),
                target);
      position = target;
    } else if (what < 60) {  // read
      // The largest block here is 16384, so the count reaches at most 49152 and fits 16 bits. A
      // block of 32768 would not.
      const uint16_t count = static_cast<uint16_t>(pick(0, 3 * block));
      // The filler keeps bytes left from an earlier step from passing as data just read.
      buffer.assign(count, 0xEE);
      const int64_t size = static_cast<int64_t>(model.size());
      // A read stops at the end of the file: size 1000, position 900 and count 300 give 100. Past
      // the end the difference is negative, and the expected count is 0.
      const int64_t expect =
          std::max<int64_t>(0, std::min<int64_t>(count, size - position));
      ASSERT_EQ(lru_read(h_, buffer.data(), count), expect) << step;
      // Past the end, model.begin() + position would not be a valid iterator, so the comparison
      // must be skipped.
      if (expect > 0) {
        ASSERT_TRUE(std::equal(buffer.begin(), buffer.begin() + expect,
                               model.begin() + position))
            << step;
      }
      position += expect;
    } else if (what < 95) {  // write
      const uint16_t count =
          static_cast<uint16_t>(pick(0, 9) == 0 ? 0 : pick(1, 3 * block));
      // The start is at most 65536 and the count at most 49152, which stays inside the 131072
      // bytes of noise.
      const auto from = noise.begin() + pick(0, 0x10000);
      buffer.assign(from, from + count);
      // Runs of zeros, and bytes the file already holds, exercise the
      // equal-bytes rule.
      if (count > 0 && pick(0, 2) == 0) {
        const int64_t a = pick(0, count - 1);
        const int64_t b = pick(a, count);
        std::fill(buffer.begin() + a, buffer.begin() + b, uint8_t{0});
      }
      const int64_t size = static_cast<int64_t>(model.size());
      // Replaces the whole buffer, zero run included, so this write leaves the file's content as
      // it was. It needs the full range to lie inside the file.
      if (count > 0 && pick(0, 3) == 0 && position + count <= size) {
        std::copy(model.begin() + position, model.begin() + position + count,
                  buffer.begin());
      }
      ASSERT_EQ(lru_write(h_, buffer.data(), count), count) << step;
      // The gap between the old end and the position reads as zeros. A write of 0 bytes past the
      // end also grows the file: size 1000 and position 1200 give 1200. At or before the end it
      // changes nothing.
      const size_t end = static_cast<size_t>(position) + count;
      if (model.size() < end) model.resize(end, 0);
      std::copy(buffer.begin(), buffer.end(), model.begin() + position);
      position += count;
    } else if (what < 97) {
      ASSERT_EQ(lru_flush(h_), 0);
    } else {  // reopen, sometimes read-only
      // The file is compared only after the close, since written bytes may still sit in the cache
      // until then. The model lives on across the reopen; just the position returns to 0.
      ASSERT_EQ(lru_close(h_), 0);
      ASSERT_EQ(test::read_file(path_),
                std::string(model.begin(), model.end()));
      open(MODE_OPEN_WRITE, 0);
      position = 0;
    }
    // Checked after every kind of step, so the length must count bytes not yet flushed, and a
    // flush must not move the position.
    ASSERT_EQ(lru_length(h_), static_cast<int32_t>(model.size())) << step;
    ASSERT_EQ(lru_tell(h_), position) << step;
  }
  ASSERT_EQ(lru_close(h_), 0);
  EXPECT_EQ(test::read_file(path_), std::string(model.begin(), model.end()));
}

// The caches are small beside files that grow to about 32 blocks, so buffers must be reused. A
// 2048-byte block with 2 KB leaves a single buffer.
INSTANTIATE_TEST_SUITE_P(
    Sizes, RandomWorkload,
    testing::Values(Workload{128, 1, 1, false}, Workload{512, 8, 2, false},
                    Workload{1000, 3, 3, false}, Workload{4096, 16, 4, false},
                    Workload{16384, 40, 5, false}, Workload{256, 64, 6, false},
                    Workload{2048, 2, 7, false}, Workload{128, 1, 8, true},
                    Workload{512, 8, 9, true}, Workload{4096, 16, 10, true},
                    Workload{16384, 64, 11, true}, Workload{2048, 2, 12, true}),
    [](const testing::TestParamInfo<Workload>& info) {
      // Test names must be unique. Some block and cache pairs, such as 128 with 1 KB, run on both
      // devices, so the suffix is needed to tell them apart.
      return "Block" + std::to_string(info.param.block_setting) + "Cache" +
             std::to_string(info.param.cache_kb) + "KB" +
             (info.param.passing ? "Passing" : "");
    });

}  // namespace
}  // namespace revaro
