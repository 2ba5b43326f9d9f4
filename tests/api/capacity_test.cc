// How far a file can grow: revaro_capacity, and ZKW_WRITE refusing at once,
// with nothing written, a write the file could not hold.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "api/entry_support.h"
#include "revaro/revaro.h"
#include "support/report_log.h"
#include "support/print_fields.h"
#include "support/temp_dir.h"

namespace revaro {
namespace {

using test::must_open;
using test::read_all;
using test::TempDir;
using test::write_bytes;

int16_t create(const std::string& path, int16_t compression,
               int32_t file_block_size) {
  REVARO_OPTIONS o;
  revaro_options_init(&o);
  o.flags = ZKW_FLAG_CREATE;
  o.compression = compression;
  o.file_block_size = file_block_size;
  o.cache_block_size = 128;
  o.cache_kb = 4;
  int16_t handle = -1;
  EXPECT_EQ(revaro_open(&handle, path.c_str(), &o), ZKW_OK);
  return handle;
}

struct CapacityCase {
  int16_t compression;
  int32_t file_block_size;
  int32_t capacity;
};

void PrintTo(const CapacityCase& c, std::ostream* os) {
  test::print_fields(os, "compression", c.compression, "file_block_size",
                     c.file_block_size, "capacity", c.capacity);
}

class Capacity : public testing::TestWithParam<CapacityCase> {};

TEST_P(Capacity, FollowsTheBlockSizeUpToTheLargestPosition) {
  const CapacityCase& c = GetParam();
  TempDir dir;
  const int16_t h = create(dir.file("f"), c.compression, c.file_block_size);
  int32_t capacity = -1;
  EXPECT_EQ(revaro_capacity(h, &capacity), ZKW_OK);
  EXPECT_EQ(capacity, c.capacity);
  EXPECT_EQ(ZKW_CLOSE(h), ZKW_OK);
  // The same once reopened, whatever the open asks for.
  const int16_t again = must_open(dir.file("f"), 0, 0, 16, 16384);
  capacity = -1;
  EXPECT_EQ(revaro_capacity(again, &capacity), ZKW_OK);
  EXPECT_EQ(capacity, c.capacity);
  EXPECT_EQ(ZKW_CLOSE(again), ZKW_OK);
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, Capacity,
    testing::Values(CapacityCase{ZKW_PLAIN, 64, INT32_MAX},
                    CapacityCase{ZKW_COMPRESSED, 64, 65535 * 64},
                    CapacityCase{ZKW_COMPRESSED, 1000, 65535 * 1000},
                    CapacityCase{ZKW_COMPRESSED, 4096, 65535 * 4096},
                    CapacityCase{ZKW_COMPRESSED, 32768, 2147450880},
                    CapacityCase{ZKW_COMPRESSED, 32769, INT32_MAX},
                    CapacityCase{ZKW_COMPRESSED, 64512, INT32_MAX}));

TEST(CapacityCall, RefusesNullAndHandlesNotOpen) {
  int32_t capacity = 5;
  EXPECT_EQ(revaro_capacity(0, nullptr), ZKW_E_PARAM);
  EXPECT_EQ(revaro_capacity(-1, &capacity), ZKW_E_PARAM);
  EXPECT_EQ(revaro_capacity(300, &capacity), ZKW_E_PARAM);
  EXPECT_EQ(capacity, 5);
}

struct RefusalCase {
  const char* name;
  int16_t compression;
  int32_t file_block_size;
  int32_t at;     // where the refused write starts, from the capacity
  int32_t count;  // its length
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
  test::print_fields(os, "name", c.name, "file_block_size",
                     c.file_block_size, "at", c.at, "count", c.count);
}

class CapacityRefusal : public testing::TestWithParam<RefusalCase> {};

// The file is written up to a few bytes short of its capacity; a write that
// would pass it is refused whole with the write's own status, and the file
// closes cleanly holding exactly what was accepted.
TEST_P(CapacityRefusal, RefusesAtOnceAndKeepsWhatWasWritten) {
  const RefusalCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.file("f");
  const int16_t h = create(path, c.compression, c.file_block_size);
  int32_t capacity = 0;
  ASSERT_EQ(revaro_capacity(h, &capacity), ZKW_OK);
  // Blocks never written read as zeros and cost nothing to store.
  std::string head(static_cast<size_t>(capacity - 1010), '\0');
  head += test::sample_bytes(1000, 5);
  ASSERT_EQ(ZKW_SEEK(h, capacity - 1010, ZKW_SEEK_SET, nullptr), ZKW_OK);
  ASSERT_EQ(write_bytes(h, head.substr(capacity - 1010)), ZKW_OK);

  ASSERT_EQ(ZKW_SEEK(h, capacity + c.at, ZKW_SEEK_SET, nullptr), ZKW_OK);
  const std::string more(static_cast<size_t>(c.count), 'x');
  int32_t done = 77;
  {
    // Reported as a write past the largest 32-bit position is.
    test::ReportLog log;
    EXPECT_EQ(ZKW_WRITE(h, more.data(), c.count, &done), ZKW_E_PARAM);
    const std::vector<test::Report> expected = {{"LRU", 2, 1403}};
    EXPECT_EQ(log.reports(), expected);
  }
  EXPECT_EQ(done, 77);
  int32_t length = 0;
  EXPECT_EQ(ZKW_LENGTH(h, &length), ZKW_OK);
  EXPECT_EQ(length, capacity - 10);

  // The last bytes the file can hold are accepted.
  ASSERT_EQ(ZKW_SEEK(h, capacity - 10, ZKW_SEEK_SET, nullptr), ZKW_OK);
  EXPECT_EQ(write_bytes(h, "0123456789"), ZKW_OK);
  EXPECT_EQ(ZKW_CLOSE(h), ZKW_OK);

  const int16_t again = must_open(path, 0, 0, 64, 16384);
  ZKW_STATUS status;
  EXPECT_TRUE(read_all(again, &status) == head + "0123456789");
  EXPECT_EQ(status, ZKW_OK);
  EXPECT_EQ(ZKW_CLOSE(again), ZKW_OK);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, CapacityRefusal,
    testing::Values(RefusalCase{"OneByteTooMany", ZKW_COMPRESSED, 64, -10, 11},
                    RefusalCase{"LargestCount", ZKW_COMPRESSED, 64, -10,
                                65534},
                    RefusalCase{"StartingPastTheEnd", ZKW_COMPRESSED, 100, 1,
                                1},
                    RefusalCase{"NoBytesPastTheEnd", ZKW_COMPRESSED, 64, 1, 0},
                    RefusalCase{"OddBlockSize", ZKW_COMPRESSED, 129, -3, 4}),
    [](const testing::TestParamInfo<RefusalCase>& info) {
      return info.param.name;
    });

// ZKW_OPEN's smallest block gives the smallest capacity the twelve exports
// can reach: 65535 blocks of 128 bytes, refused in ZKW_WRITE and not only
// when the cache writes the blocks back.
TEST(CapacityRefusalThroughOpen, TheLastBlockIsTheLimit) {
  TempDir dir;
  const std::string path = dir.file("f");
  const int16_t h = must_open(path, ZKW_FLAG_CREATE, ZKW_COMPRESSED, 64, 128);
  const std::string step(128 * 500, 'a');
  for (int i = 0; i < 3; ++i) ASSERT_EQ(write_bytes(h, step), ZKW_OK);
  ASSERT_EQ(ZKW_SEEK(h, 128 * 65000, ZKW_SEEK_SET, nullptr), ZKW_OK);
  ASSERT_EQ(write_bytes(h, step), ZKW_OK);
  // 65500 blocks reached; 35 more fit, 36 do not.
  int32_t done = -3;
  EXPECT_EQ(ZKW_WRITE(h, step.data(), 128 * 36, &done), ZKW_E_PARAM);
  EXPECT_EQ(done, -3);
  EXPECT_EQ(ZKW_WRITE(h, step.data(), 128 * 35, &done), ZKW_OK);
  EXPECT_EQ(done, 128 * 35);
  EXPECT_EQ(ZKW_CLOSE(h), ZKW_OK);
  int16_t kind = 0;
  int32_t logical = 0;
  ZKW_EXISTS(path.c_str(), &kind, &logical, nullptr);
  EXPECT_EQ(kind, ZKW_LIBRARY_VERSION);
  EXPECT_EQ(logical, 65535 * 128);
}

}  // namespace
}  // namespace revaro
