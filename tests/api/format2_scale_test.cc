// Format-2 files at scale through revaro_open and the 64-bit functions:
// content far past 2 GiB and 4 GiB (sparse, a few MiB written), reopened,
// cut and grown, and sound by revaro_check.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "api/entry_support.h"
#include "revaro/revaro.h"
#include "support/temp_dir.h"

namespace revaro::test {
namespace {

constexpr int64_t kGiB = int64_t{1} << 30;

int16_t open_format2(const std::string& path, uint32_t flags,
                     int32_t block_size = 16384) {
  REVARO_OPTIONS o;
  revaro_options_init(&o);
  o.flags = flags | REVARO_FLAG_FORMAT2;
  o.file_block_size = block_size;
  int16_t h = -1;
  return revaro_open(&h, path.c_str(), &o) == ZKW_OK ? h : -1;
}

ZKW_STATUS write_at(int16_t h, int64_t at, const std::string& bytes) {
  const ZKW_STATUS s = revaro_seek64(h, at, ZKW_SEEK_SET, nullptr);
  if (s != ZKW_OK) return s;
  return revaro_write64(h, bytes.data(), bytes.size());
}

// count bytes at at, or "" on a failed call.
std::string read_at(int16_t h, int64_t at, size_t count) {
  std::string out(count, '\0');
  size_t done = 0;
  if (revaro_seek64(h, at, ZKW_SEEK_SET, nullptr) != ZKW_OK ||
      revaro_read64(h, out.data(), count, &done) != ZKW_OK) {
    return "";
  }
  out.resize(done);
  return out;
}

int64_t file_size(const std::string& path) {
  struct stat st = {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

int64_t length_of(int16_t h) {
  int64_t length = -1;
  EXPECT_EQ(revaro_length64(h, &length), ZKW_OK);
  return length;
}

// A run of 3 MiB ending just past each far position, a few bytes at the
// start, and the hole between read as zeros; then cut inside the run and
// grown again.
TEST(Format2Scale, ContentPastTwoAndFourGiB) {
  const int64_t ends[] = {INT32_MAX, int64_t{1} << 32, 5 * kGiB, 64 * kGiB};
  for (const int64_t end : ends) {
    SCOPED_TRACE(end);
    const TempDir dir;
    const std::string path = dir.file("far.zkw");
    const std::string run = sample_bytes(3 << 20, static_cast<uint32_t>(end));
    const int64_t at = end - static_cast<int64_t>(run.size()) + 7;
    {
      const int16_t h = open_format2(path, ZKW_FLAG_CREATE);
      ASSERT_GE(h, 0);
      ASSERT_EQ(write_at(h, 0, "head"), ZKW_OK);
      ASSERT_EQ(write_at(h, at, run), ZKW_OK);
      EXPECT_EQ(length_of(h), at + static_cast<int64_t>(run.size()));
      ASSERT_EQ(ZKW_CLOSE(h), ZKW_OK);
    }
    EXPECT_LT(file_size(path), 4 << 20);
    const int16_t h = open_format2(path, ZKW_FLAG_WRITE);
    ASSERT_GE(h, 0);
    EXPECT_EQ(length_of(h), at + static_cast<int64_t>(run.size()));
    EXPECT_EQ(read_at(h, 0, 4), "head");
    EXPECT_TRUE(read_at(h, at - 5000, 5000) == std::string(5000, '\0'));
    EXPECT_TRUE(read_at(h, at, run.size()) == run);
    EXPECT_TRUE(read_at(h, at + 1000000, 10) == run.substr(1000000, 10));
    // Cut inside the run, then grown: zeros past the cut.
    ASSERT_EQ(revaro_truncate64(h, at + 100), ZKW_OK);
    ASSERT_EQ(revaro_truncate64(h, at + 300), ZKW_OK);
    EXPECT_TRUE(read_at(h, at, 300) ==
                run.substr(0, 100) + std::string(200, '\0'));
    ASSERT_EQ(ZKW_CLOSE(h), ZKW_OK);
    EXPECT_EQ(revaro_check(path.c_str(), 0, nullptr, nullptr), ZKW_OK);
    const int16_t reader = open_format2(path, 0);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(length_of(reader), at + 300);
    EXPECT_TRUE(read_at(reader, at + 90, 20) ==
                run.substr(90, 10) + std::string(10, '\0'));
    EXPECT_EQ(ZKW_CLOSE(reader), ZKW_OK);
  }
}

// 2^32 blocks: the last byte is written, one past it is refused and
// changes nothing.
TEST(Format2Scale, TheCapacityIsTwoToTheThirtyTwoBlocks) {
  const TempDir dir;
  const std::string path = dir.file("full.zkw");
  const int16_t h = open_format2(path, ZKW_FLAG_CREATE, 4096);
  ASSERT_GE(h, 0);
  int64_t capacity = -1;
  ASSERT_EQ(revaro_capacity64(h, &capacity), ZKW_OK);
  EXPECT_EQ(capacity, int64_t{4096} << 32);
  EXPECT_EQ(write_at(h, capacity - 1, "z"), ZKW_OK);
  EXPECT_EQ(write_at(h, capacity - 1, "zz"), ZKW_E_PARAM);
  EXPECT_EQ(revaro_truncate64(h, capacity + 1), ZKW_E_PARAM);
  EXPECT_EQ(length_of(h), capacity);
  ASSERT_EQ(ZKW_CLOSE(h), ZKW_OK);
  EXPECT_EQ(revaro_check(path.c_str(), 0, nullptr, nullptr), ZKW_OK);
}

}  // namespace
}  // namespace revaro::test
