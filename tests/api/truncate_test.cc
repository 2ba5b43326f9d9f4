// revaro_truncate on plain and compressed files: shrinking and regrowing
// across block boundaries, with and without a flush first, through a
// reopen; released records reused by later writes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "api/entry_support.h"
#include "base/device.h"
#include "records/hf.h"
#include "revaro/revaro.h"
#include "support/print_fields.h"
#include "support/temp_dir.h"

namespace revaro::test {
namespace {

// Bytes that the codec packs only a little, so every block takes a record.
std::string pattern(size_t length, uint32_t seed) {
  std::string bytes(length, '\0');
  for (size_t i = 0; i < length; ++i) {
    // The generator steps once per byte but only every seventh byte shows it, taken from the top
    // bits, since the low bits of such a generator repeat quickly. The other six follow a
    // 13-letter cycle from 'a' to 'm'.
    seed = seed * 1103515245u + 12345u;
    bytes[i] = static_cast<char>(i % 7 == 0 ? seed >> 24 : 'a' + i % 13);
  }
  return bytes;
}

off_t disk_size(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

// Whether the record store under a compressed file is consistent.
bool store_consistent(const std::string& path) {
  // Opens the file below the library's own handles, so callers close theirs first; a store that
  // cannot be opened counts as inconsistent.
  const int16_t store =
      hf_open(path.c_str(), MODE_OPEN_READ, 0, nullptr, 0);
  if (store < 0) return false;
  const bool consistent = hf_check(store) == 0;
  hf_close(store);
  return consistent;
}

// cut may exceed length, which makes the first truncation a growth, but regrow must not be below
// cut: the count of added zeros is an unsigned difference and would wrap.
struct Case {
  const char* name;
  int16_t compression;
  int16_t block_size;
  int32_t length;  // written first
  int32_t cut;     // then truncated to
  int32_t regrow;  // then grown to
  bool flush;      // flushed before the truncation
};

void PrintTo(const Case& c, std::ostream* os) {
  print_fields(os, "name", c.name, "compression", c.compression, "block_size",
               c.block_size, "length", c.length, "cut", c.cut, "regrow",
               c.regrow, "flush", c.flush);
}

// With 512-byte blocks, 8192 ends exactly on block 16 and 8191 one byte short of it; 2049 is two
// 1024-byte blocks and one byte.
const Case kCases[] = {
    {"plain_inside_a_block", ZKW_PLAIN, 512, 5000, 4700, 6000, true},
    {"plain_to_zero_unflushed", ZKW_PLAIN, 512, 5000, 0, 1500, false},
    {"compressed_on_a_boundary", ZKW_COMPRESSED, 512, 20000, 8192, 9000, true},
    {"compressed_inside_a_block", ZKW_COMPRESSED, 512, 20000, 8191, 20000,
     true},
    {"compressed_unflushed", ZKW_COMPRESSED, 4096, 70000, 10001, 30000, false},
    {"compressed_to_zero", ZKW_COMPRESSED, 1024, 9000, 0, 2049, true},
    {"compressed_grown_first", ZKW_COMPRESSED, 512, 1000, 3000, 3000, true},
};

class Truncate : public ::testing::TestWithParam<Case> {
 protected:
  TempDir dir_;
};

TEST_P(Truncate, ShrinksAndRegrowsWithZeros) {
  const Case& c = GetParam();
  const std::string path = dir_.file("file");
  const std::string bytes = pattern(static_cast<size_t>(c.length), 1);
  int16_t h = must_open(path, ZKW_FLAG_CREATE, c.compression, 16, c.block_size);
  ASSERT_EQ(write_bytes(h, bytes), ZKW_OK);
  if (c.flush) {
    ASSERT_EQ(ZKW_FLUSH(h), ZKW_OK);
  }
  // A position that truncation must leave alone, even when a cut to 0 puts it past the end.
  ASSERT_EQ(ZKW_SEEK(h, 77, ZKW_SEEK_SET, nullptr), ZKW_OK);

  ASSERT_EQ(revaro_truncate(h, c.cut), ZKW_OK);
  int32_t value = -1;
  EXPECT_EQ(ZKW_LENGTH(h, &value), ZKW_OK);
  EXPECT_EQ(value, c.cut);
  EXPECT_EQ(ZKW_TELL(h, &value), ZKW_OK);
  EXPECT_EQ(value, 77);
  ZKW_STATUS status;
  // For compressed_grown_first this is the 1000 written bytes and 2000 zeros.
  const std::string kept =
      c.cut < c.length ? bytes.substr(0, static_cast<size_t>(c.cut))
                       : bytes + std::string(c.cut - c.length, '\0');
  EXPECT_TRUE(read_all(h, &status) == kept);
  EXPECT_EQ(status, ZKW_OK);

  // Bytes cut off must not reappear: cut to 8191 and regrown to 20000, the last 11809 bytes read
  // as zeros, not as the old pattern.
  ASSERT_EQ(revaro_truncate(h, c.regrow), ZKW_OK);
  const std::string expected =
      kept + std::string(static_cast<size_t>(c.regrow) - kept.size(), '\0');
  EXPECT_TRUE(read_all(h, &status) == expected);
  ASSERT_EQ(ZKW_CLOSE(h), ZKW_OK);

  // A new handle shows that the result reached the disk and not just the first handle's cache.
  h = must_open(path, 0);
  EXPECT_TRUE(read_all(h, &status) == expected);
  EXPECT_EQ(status, ZKW_OK);
  ASSERT_EQ(ZKW_CLOSE(h), ZKW_OK);
  // A plain file is as long on disk as its content; a compressed one's size depends on packing, so
  // its store is checked instead.
  if (c.compression == ZKW_PLAIN) {
    EXPECT_EQ(disk_size(path), c.regrow);
  } else {
    EXPECT_TRUE(store_consistent(path));
  }
}

INSTANTIATE_TEST_SUITE_P(All, Truncate, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

TEST(TruncateSpace, ReleasedRecordsAreReused) {
  TempDir dir;
  const std::string path = dir.file("file");
  const std::string bytes = pattern(300000, 2);
  make_file(path, bytes, ZKW_COMPRESSED);
  const off_t full = disk_size(path);
  // Cuts on block boundaries (512-byte blocks): a cut inside a block also
  // rewrites that block, whose new packed form may need another record.
  for (int32_t cut : {0, 150016, 299520}) {
    // Each round ends with the original content restored, so full stays a fair bound for the next
    // one, and space lost in any round would add up.
    SCOPED_TRACE(cut);
    int16_t h = must_open(path, ZKW_FLAG_WRITE, ZKW_COMPRESSED, 64, 4096);
    ASSERT_EQ(revaro_truncate(h, cut), ZKW_OK);
    ASSERT_EQ(ZKW_CLOSE(h), ZKW_OK);
    EXPECT_TRUE(store_consistent(path));
    // Closing in between means the released records must be found again from the file itself.
    h = must_open(path, ZKW_FLAG_WRITE, ZKW_COMPRESSED, 64, 4096);
    ASSERT_EQ(ZKW_SEEK(h, cut, ZKW_SEEK_SET, nullptr), ZKW_OK);
    ASSERT_EQ(write_bytes(h, bytes.substr(static_cast<size_t>(cut))), ZKW_OK);
    ASSERT_EQ(ZKW_CLOSE(h), ZKW_OK);
    // The same bytes return to the same offsets, so they fit in what the cut released; appending
    // new records instead would push the file past its first size.
    EXPECT_LE(disk_size(path), full);
    EXPECT_TRUE(store_consistent(path));
    h = must_open(path, 0);
    ZKW_STATUS status;
    EXPECT_TRUE(read_all(h, &status) == bytes);
    ZKW_CLOSE(h);
  }
}

TEST(TruncateErrors, AreRefusedAndLeaveTheFile) {
  TempDir dir;
  const std::string path = dir.file("file");
  // Small blocks bring the limit within reach: 9 << 20 bytes would take 73728 blocks, more than
  // the 65535 a 16-bit count can hold.
  int16_t h = must_open(path, ZKW_FLAG_CREATE, ZKW_COMPRESSED, 8, 128);
  ASSERT_EQ(write_bytes(h, pattern(1000, 3)), ZKW_OK);
  EXPECT_EQ(revaro_truncate(h, -1), ZKW_E_PARAM);
  // 128-byte blocks: the 16-bit block count ends a file below 8 MiB.
  EXPECT_EQ(revaro_truncate(h, 9 << 20), ZKW_E_PARAM);
  // Starts at -1 so that a failed length call, whose status is not looked at, still fails the
  // comparison.
  int32_t length = -1;
  ZKW_LENGTH(h, &length);
  EXPECT_EQ(length, 1000);
  ASSERT_EQ(ZKW_CLOSE(h), ZKW_OK);
  // The handle is closed by now, so even a valid length is refused.
  EXPECT_EQ(revaro_truncate(h, 0), ZKW_E_PARAM);
}

}  // namespace
}  // namespace revaro::test
