// The wide record store: its empty layout, a randomized run of allocations,
// releases and moves checked against a model with reopening, positions past
// 4 GiB, and hostile words refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/little_endian.h"
#include "records/hf.h"
#include "support/temp_dir.h"

namespace revaro {
namespace {

using test::TempDir;

constexpr uint64_t FIRST = 128;

uint64_t word_at(const std::string& bytes, size_t at) {
  return load_le64(reinterpret_cast<const uint8_t*>(bytes.data()) + at);
}

void put_word(const std::string& path, uint64_t at, uint64_t value) {
  uint8_t bytes[8];
  store_le64(bytes, value);
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, bytes, 8, static_cast<off_t>(at)), 8);
  ::close(fd);
}

int16_t open_wide(const std::string& path) {
  return hf_open_wide(path.c_str(), MODE_CREATE_FILE & ~MODE_TRUNCATE,
                      PERM_CREATE_FILE, nullptr, 0);
}

bool put(int16_t h, uint64_t record, const std::string& bytes) {
  return hf_seek_wide(h, record) == record &&
         hf_write(h, static_cast<uint16_t>(bytes.size()), bytes.data()) ==
             bytes.size();
}

std::string get(int16_t h, uint64_t record, size_t length) {
  std::string out(length, '\0');
  if (hf_seek_wide(h, record) != record ||
      hf_read(h, static_cast<uint16_t>(length), out.data()) != length) {
    return "";
  }
  return out;
}

TEST(WideStore, AnEmptyStoreIsItsWordsInA128ByteHead) {
  const TempDir dir;
  const std::string path = dir.file("empty");
  const int16_t h = open_wide(path);
  ASSERT_GE(h, 0);
  EXPECT_EQ(hf_end_wide(h), FIRST);
  EXPECT_EQ(hf_is_empty(h), 1);
  ASSERT_EQ(hf_close(h), 0);
  const std::string bytes = test::read_file(path);
  ASSERT_EQ(bytes.size(), FIRST);
  EXPECT_EQ(word_at(bytes, 64), FIRST << 2 | 1);
  EXPECT_EQ(word_at(bytes, 72), 0u);
  EXPECT_EQ(word_at(bytes, 80), 0u);
  EXPECT_EQ(bytes.substr(0, 64), std::string(64, '\0'));
}

// Allocations, releases and moves of random lengths; every record keeps
// its bytes, the tree and the free total stay sound, released space is
// taken again, and the store reopens to the same state.
TEST(WideStore, RandomRunKeepsEveryRecordAndReusesSpace) {
  const TempDir dir;
  const std::string path = dir.file("run");
  int16_t h = open_wide(path);
  ASSERT_GE(h, 0);
  std::mt19937 random(7);
  std::map<uint64_t, std::string> live;
  uint64_t highest_end = 0;
  for (int step = 0; step < 1500; ++step) {
    const int what = static_cast<int>(random() % 10);
    if (what < 5 || live.empty()) {
      const size_t length = 1 + random() % 3000;
      const uint64_t r = hf_alloc_wide(h, 0, length);
      ASSERT_NE(r, HF_FAILED) << step;
      ASSERT_EQ(r % 8, 0u);
      ASSERT_GE(hf_record_length_wide(h, r), length);
      std::string bytes(length, static_cast<char>('a' + step % 26));
      ASSERT_TRUE(put(h, r, bytes));
      ASSERT_TRUE(live.emplace(r, bytes).second) << "reused a live record";
    } else {
      auto it = live.begin();
      std::advance(it, static_cast<long>(random() % live.size()));
      if (what < 8) {
        ASSERT_NE(hf_free_wide(h, it->first), HF_FAILED);
        live.erase(it);
      } else {
        const size_t length = 1 + random() % 3000;
        const uint64_t moved = hf_realloc_wide(h, 0, it->first, length);
        ASSERT_NE(moved, HF_FAILED);
        std::string kept = it->second.substr(0, length);
        EXPECT_EQ(get(h, moved, kept.size()), kept);
        live.erase(it);
        ASSERT_TRUE(live.emplace(moved, kept).second);
      }
    }
    ASSERT_EQ(hf_check(h), 0) << step;
    highest_end = std::max(highest_end, hf_end_wide(h));
    if (step % 300 == 299) {
      ASSERT_EQ(hf_close(h), 0);
      h = open_wide(path);
      ASSERT_GE(h, 0);
    }
  }
  for (const auto& [r, bytes] : live) EXPECT_EQ(get(h, r, bytes.size()), bytes);
  // Best fit: a record the size of a free chunk takes it instead of growing
  // the store.
  const uint64_t end = hf_end_wide(h);
  const uint64_t free_total = hf_free_total_wide(h);
  ASSERT_GT(free_total, 64u);
  const uint64_t r = hf_alloc_wide(h, 0, 24);
  ASSERT_NE(r, HF_FAILED);
  EXPECT_LT(r, end);
  EXPECT_EQ(hf_end_wide(h), end);
  EXPECT_LE(end, highest_end);
  ASSERT_EQ(hf_close(h), 0);
}

// A store whose first record ends past 4 GiB, in a sparse file: the next
// record lands past it, and releasing the first merges as it would low in
// the file.
TEST(WideStore, RecordsPastFourGibibytes) {
  const TempDir dir;
  const std::string path = dir.file("big");
  ASSERT_EQ(hf_close(open_wide(path)), 0);
  const uint64_t big = (uint64_t{5} << 30) - FIRST;
  const uint64_t end = FIRST + big;
  put_word(path, FIRST, big << 2 | 3);  // in use, previous in use
  put_word(path, 64, end << 2 | 1);
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(end)), 0);
  const int16_t h = open_wide(path);
  ASSERT_GE(h, 0);
  const uint64_t r = hf_alloc_wide(h, 0, 100);
  ASSERT_EQ(r, end + 8);
  ASSERT_TRUE(put(h, r, std::string(100, 'x')));
  EXPECT_EQ(get(h, r, 100), std::string(100, 'x'));
  EXPECT_EQ(hf_end_wide(h), end + 112);
  EXPECT_EQ(hf_record_length(h, static_cast<uint32_t>(r)), HF_FAILED);
  EXPECT_EQ(hf_free_wide(h, FIRST + 8), FIRST);
  EXPECT_EQ(hf_free_total_wide(h), big);
  EXPECT_EQ(hf_check(h), 0);
  EXPECT_EQ(hf_alloc_wide(h, 0, 4096), FIRST + 8);
  ASSERT_EQ(hf_close(h), 0);
}

TEST(WideStore, HostileWordsAreRefused) {
  const struct {
    const char* what;
    uint64_t at;
    uint64_t value;
  } cases[] = {
      {"an end not a multiple of 8", 64, (FIRST + 36) << 2 | 1},
      {"an end inside the head", 64, 64 << 2 | 1},
      {"an end past 2^62", 64, ~uint64_t{0} ^ 2},
      {"a chunk size not a multiple of 8", FIRST, 36 << 2 | 3},
      {"a chunk past the end", FIRST, 4096 << 2 | 3},
      {"a root not a multiple of 8", 80, FIRST + 4},
  };
  for (const auto& c : cases) {
    const TempDir dir;
    const std::string path = dir.file("hostile");
    const int16_t made = open_wide(path);
    ASSERT_NE(hf_alloc_wide(made, 0, 24), HF_FAILED);
    ASSERT_NE(hf_alloc_wide(made, 0, 24), HF_FAILED);
    ASSERT_EQ(hf_close(made), 0);
    put_word(path, c.at, c.value);
    const int16_t h = open_wide(path);
    ASSERT_GE(h, 0);
    const bool refused = hf_alloc_wide(h, 0, 24) == HF_FAILED ||
                         hf_free_wide(h, FIRST + 8) == HF_FAILED ||
                         hf_check(h) != 0;
    EXPECT_TRUE(refused) << c.what;
    ASSERT_EQ(hf_close(h), 0);
  }
}

}  // namespace
}  // namespace revaro
