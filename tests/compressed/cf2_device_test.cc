// The format-2 device on its own: positions past 4 GiB through the wide
// slots (the 32-bit ones refuse what they cannot express), a map that
// grows to four levels and shrinks back, with every page released, and a
// random run over three levels of pages against a sparse model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>

#include "codec/codec.h"
#include "compressed/cf.h"
#include "compressed/cf2.h"
#include "compressed/cf2_file.h"
#include "compressed/cf2_map.h"
#include "records/hf.h"
#include "support/temp_dir.h"

namespace revaro {
namespace {

using test::TempDir;

class Cf2Device : public ::testing::Test {
 protected:
  void SetUp() override {
    cf_configure(0, block_compress, block_decompress);
    cf2_configure(4096);
  }

  int16_t open(uint16_t mode) {
    return cf2_open(path_.c_str(), mode,
                    mode == MODE_CREATE_FILE ? PERM_CREATE_FILE : 0);
  }

  bool put(int16_t h, int64_t at, const std::string& bytes) {
    return cf2_seek_wide(h, at, DEVICE_SEEK_SET) == at &&
           cf2_write_wide(h, bytes.data(),
                          static_cast<uint32_t>(bytes.size())) ==
               static_cast<int64_t>(bytes.size());
  }

  std::string get(int16_t h, int64_t at, size_t count) {
    std::string out(count, '?');
    if (cf2_seek_wide(h, at, DEVICE_SEEK_SET) != at) return "seek failed";
    const int64_t got =
        cf2_read_wide(h, out.data(), static_cast<uint32_t>(count));
    if (got < 0) return "read failed";
    out.resize(static_cast<size_t>(got));
    return out;
  }

  TempDir dir_;
  std::string path_ = dir_.file("f.zkw");
};

TEST_F(Cf2Device, PositionsPastFourGibibytes) {
  const int64_t far = (int64_t{6} << 30) + 12345;
  int16_t h = open(MODE_CREATE_FILE);
  ASSERT_GE(h, 0);
  ASSERT_TRUE(put(h, 10, "near"));
  ASSERT_TRUE(put(h, far, "far away"));
  EXPECT_EQ(cf2_logical_length(h), far + 8);
  // The 32-bit calls refuse a position they cannot give, and stay put.
  EXPECT_EQ(cf2_tell(h), -1);
  EXPECT_EQ(cf2_seek(h, 0, DEVICE_SEEK_END), -1);
  EXPECT_EQ(cf2_seek_wide(h, 0, DEVICE_SEEK_CUR), far + 8);
  EXPECT_EQ(cf2_seek_wide(h, -1, DEVICE_SEEK_SET), -1);
  ASSERT_EQ(cf2_close(h), 0);

  h = open(MODE_OPEN_WRITE);
  ASSERT_GE(h, 0);
  EXPECT_EQ(get(h, far - 2, 20), std::string(2, '\0') + "far away");
  EXPECT_EQ(get(h, 8, 8), std::string(2, '\0') + "near" + std::string(2, '\0'));
  EXPECT_EQ(get(h, int64_t{3} << 30, 4), std::string(4, '\0'));
  // Cut inside the far block: its bytes past the end read zeros when it
  // grows again.
  ASSERT_EQ(cf2_truncate_wide(h, far + 3), 0);
  ASSERT_EQ(cf2_truncate_wide(h, far + 100), 0);
  EXPECT_EQ(get(h, far, 10), "far" + std::string(7, '\0'));
  ASSERT_EQ(cf2_close(h), 0);
}

// Blocks in four levels of pages, then cut back to the first block: every
// page and block past it is released, which the free space shows.
TEST_F(Cf2Device, TheMapGrowsToFourLevelsAndShrinksBack) {
  const int64_t block = 4096;
  const int64_t positions[] = {0, 300 * block, 70000 * block,
                               (int64_t{1} << 24) * block + 5};
  int16_t h = open(MODE_CREATE_FILE);
  ASSERT_GE(h, 0);
  for (const int64_t at : positions) ASSERT_TRUE(put(h, at, "mark"));
  ASSERT_EQ(cf2_close(h), 0);

  h = open(MODE_OPEN_WRITE);
  for (const int64_t at : positions) EXPECT_EQ(get(h, at, 4), "mark") << at;
  ASSERT_EQ(cf2_truncate_wide(h, 10), 0);
  ASSERT_EQ(cf2_close(h), 0);

  // One block left, in one leaf: the store holds it and nothing more.
  const int16_t store =
      hf_open_wide(path_.c_str(), MODE_OPEN_READ, 0, nullptr, 0);
  ASSERT_GE(store, 0);
  const uint64_t end = hf_end_wide(store);
  const uint64_t free_total = hf_free_total_wide(store);
  EXPECT_EQ(hf_check(store), 0);
  ASSERT_EQ(hf_close(store), 0);
  EXPECT_LT(end - 128 - free_total, 4096u + 4096u + 64u);

  h = open(MODE_OPEN_READ);
  EXPECT_EQ(get(h, 0, 20), std::string("mark") + std::string(6, '\0'));
  ASSERT_EQ(cf2_close(h), 0);
}

// A sparse model of the content: the blocks holding a byte other than
// zero, by number, and the length.
struct SparseModel {
  static constexpr int64_t kBlock = 4096;
  std::map<int64_t, std::string> blocks;
  int64_t length = 0;

  void write(int64_t at, const std::string& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      const int64_t x = at + static_cast<int64_t>(i);
      std::string& b = blocks[x / kBlock];
      if (b.empty()) b.assign(kBlock, '\0');
      b[static_cast<size_t>(x % kBlock)] = bytes[i];
    }
    length = std::max(length, at + static_cast<int64_t>(bytes.size()));
  }

  void truncate(int64_t to) {
    blocks.erase(blocks.lower_bound((to + kBlock - 1) / kBlock), blocks.end());
    const auto last = blocks.find(to / kBlock);
    if (last != blocks.end()) {
      std::fill(last->second.begin() + to % kBlock, last->second.end(), '\0');
    }
    length = to;
  }

  std::string read(int64_t at, size_t count) const {
    std::string out;
    for (int64_t x = at; x < length && out.size() < count; ++x) {
      const auto it = blocks.find(x / kBlock);
      out += it == blocks.end() ? '\0'
                                : it->second[static_cast<size_t>(x % kBlock)];
    }
    return out;
  }
};

// Writes, cuts, growths and reads spread over 2^17 blocks (three levels of
// pages), checked against the model at every step and wholly, at the
// stored blocks and around them, at every reopen.
TEST_F(Cf2Device, RandomRunOverThreeLevelsMatchesASparseModel) {
  std::mt19937_64 random(3);
  SparseModel model;
  const int64_t span = (int64_t{1} << 17) * SparseModel::kBlock;
  int16_t h = open(MODE_CREATE_FILE);
  ASSERT_GE(h, 0);
  auto some_place = [&]() {
    const int64_t near_end =
        model.length - 3000 + static_cast<int64_t>(random() % 6000);
    return random() % 3 == 0 && near_end > 0
               ? near_end
               : static_cast<int64_t>(random() % static_cast<uint64_t>(span));
  };
  for (int step = 0; step < 400; ++step) {
    SCOPED_TRACE(step);
    const uint64_t what = random() % 10;
    if (what < 5) {
      const int64_t at = some_place();
      std::string bytes(1 + random() % 9000, '\0');
      for (char& c : bytes) c = static_cast<char>('a' + random() % 3);
      ASSERT_TRUE(put(h, at, bytes));
      model.write(at, bytes);
    } else if (what < 7) {
      const int64_t to = some_place();
      ASSERT_EQ(cf2_truncate_wide(h, to), 0);
      model.truncate(to);
    } else {
      // Reading starts at most at the end.
      const int64_t at = std::min(some_place(), model.length);
      ASSERT_EQ(get(h, at, 5000), model.read(at, 5000)) << at;
    }
    ASSERT_EQ(cf2_logical_length(h), model.length);
    if (step % 50 == 49) {
      ASSERT_EQ(cf2_close(h), 0);
      h = open(MODE_OPEN_WRITE);
      ASSERT_GE(h, 0);
      for (const auto& [n, bytes] : model.blocks) {
        const int64_t at = n * SparseModel::kBlock - 100;
        const int64_t from = at < 0 ? 0 : at;
        ASSERT_EQ(get(h, from, 4300), model.read(from, 4300)) << n;
      }
    }
  }
  ASSERT_EQ(cf2_close(h), 0);
  const int16_t store =
      hf_open_wide(path_.c_str(), MODE_OPEN_READ, 0, nullptr, 0);
  EXPECT_EQ(hf_check(store), 0);
  ASSERT_EQ(hf_close(store), 0);
}

}  // namespace
}  // namespace revaro

namespace revaro {
namespace {

// Cutting into a hole stores nothing: the hole's blocks stay unstored.
TEST_F(Cf2Device, CuttingIntoAHoleStoresNothing) {
  int16_t h = open(MODE_CREATE_FILE);
  ASSERT_TRUE(put(h, 0, "start"));
  ASSERT_TRUE(put(h, 100 * 4096, "far"));
  ASSERT_EQ(cf2_close(h), 0);
  h = open(MODE_OPEN_WRITE);
  const int64_t before = cf2_physical_length(h);
  ASSERT_EQ(cf2_truncate_wide(h, 50 * 4096 + 7), 0);
  ASSERT_EQ(cf2_close(h), 0);
  h = open(MODE_OPEN_READ);
  EXPECT_LE(cf2_physical_length(h), before);
  CF2_ENTRY cut = {1, 1, 1};
  ASSERT_EQ(cf2_get_entry(cf2_file(h), 50, &cut), 0);
  EXPECT_EQ(cut.record, 0u);
  EXPECT_EQ(get(h, 50 * 4096, 20), std::string(7, '\0'));
  EXPECT_EQ(get(h, 0, 5), "start");
  ASSERT_EQ(cf2_close(h), 0);
}

}  // namespace
}  // namespace revaro

namespace revaro {
namespace {

// Free space: a block rewritten shorter leaves the end of its record, a cut
// frees whole records; the pages the handle holds changed count as they
// are, before any commit.
TEST_F(Cf2Device, FreeSpaceCountsRecordEndsAndFreeChunks) {
  std::mt19937 random(9);
  std::string noise(3 * 4096, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  int16_t h = open(MODE_CREATE_FILE);
  ASSERT_TRUE(put(h, 0, noise));
  ASSERT_EQ(cf2_flush(h), 0);
  EXPECT_EQ(cf2_free_space(h), 0);
  // Block 1 packs now: its raw record keeps all but the packed bytes.
  ASSERT_TRUE(put(h, 4096, std::string(4096, 'x')));
  ASSERT_TRUE(put(h, 0, "!"));  // stores block 1, holds block 0
  const int64_t tail = cf2_free_space(h);
  EXPECT_GT(tail, 3000);
  EXPECT_LT(tail, 4096);
  ASSERT_EQ(cf2_truncate_wide(h, 0), 0);
  EXPECT_EQ(cf2_free_space(h), cf2_physical_length(h) - 128);
  ASSERT_EQ(cf2_close(h), 0);
}

}  // namespace
}  // namespace revaro

namespace revaro {
namespace {

// Blocks written with zeros only are not stored, and a stored block
// rewritten with zeros gives its record back.
TEST_F(Cf2Device, BlocksOfZerosAreNotStored) {
  int16_t h = open(MODE_CREATE_FILE);
  ASSERT_TRUE(put(h, 0, "data"));
  ASSERT_TRUE(put(h, 4096, std::string(5 * 4096, '\0')));
  ASSERT_TRUE(put(h, 9 * 4096, "more"));
  ASSERT_EQ(cf2_flush(h), 0);
  for (const int64_t n : {1, 3, 5}) {
    CF2_ENTRY entry = {1, 1, 1};
    ASSERT_EQ(cf2_get_entry(cf2_file(h), static_cast<uint64_t>(n), &entry), 0);
    EXPECT_EQ(entry.record, 0u) << n;
  }
  ASSERT_TRUE(put(h, 9 * 4096, std::string(4, '\0')));
  ASSERT_EQ(cf2_flush(h), 0);
  CF2_ENTRY cleared = {1, 1, 1};
  ASSERT_EQ(cf2_get_entry(cf2_file(h), 9, &cleared), 0);
  EXPECT_EQ(cleared.record, 0u);
  EXPECT_EQ(get(h, 9 * 4096, 4), std::string(4, '\0'));
  EXPECT_EQ(get(h, 0, 4), "data");
  ASSERT_EQ(cf2_close(h), 0);
}

}  // namespace
}  // namespace revaro
