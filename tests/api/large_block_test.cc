// Compressed files whose blocks are larger than the cache's (up to 64512
// bytes), and smaller ones under large cache blocks: a randomized workload
// against an in-memory copy, with transfers across both kinds of boundary,
// flushes and reopens under other cache settings; and real files copied in
// and out with revaro_copy.
#include <gtest/gtest.h>

#include <string>

#include "api/entry_support.h"
#include "api/random_model.h"
#include "revaro/revaro.h"
#include "support/print_fields.h"
#include "support/temp_dir.h"

namespace revaro {
namespace {

using test::header_block_size;
using test::read_all;
using test::read_file;
using test::TempDir;
using test::write_file;

struct LargeCase {
  int32_t file_block_size;
  int32_t cache_block_size;
  int32_t cache_kb;
  uint32_t seed;
};

void PrintTo(const LargeCase& c, std::ostream* os) {
  test::print_fields(os, "file_block_size", c.file_block_size,
                     "cache_block_size", c.cache_block_size, "cache_kb",
                     c.cache_kb, "seed", c.seed);
}

class LargeBlocks : public testing::TestWithParam<LargeCase>,
                    protected test::RandomModel {
 protected:
  TempDir dir;

  int16_t open(uint32_t flags, int32_t cache_block_size, int32_t cache_kb) {
    REVARO_OPTIONS o;
    revaro_options_init(&o);
    o.flags = flags;
    o.file_block_size = GetParam().file_block_size;
    o.cache_block_size = cache_block_size;
    o.cache_kb = cache_kb;
    int16_t handle = -1;
    EXPECT_EQ(revaro_open(&handle, dir.file("f").c_str(), &o), ZKW_OK);
    return handle;
  }

  // A position near a block boundary of either size, or anywhere.
  uint32_t position() {
    const uint32_t size = static_cast<uint32_t>(model.size());
    const uint32_t file_block = GetParam().file_block_size;
    const uint32_t cache_block = GetParam().cache_block_size;
    uint32_t boundary = 0;
    switch (below(3)) {
      case 0:
        boundary = below(size / file_block + 2) * file_block;
        break;
      case 1:
        boundary = below(size / cache_block + 2) * cache_block;
        break;
      default:
        return below(size + 5000);
    }
    return boundary < 4 ? boundary + below(5) : boundary + below(9) - 4;
  }

  void read_and_compare(int16_t h, uint32_t at, uint32_t n) {
    ASSERT_EQ(ZKW_SEEK(h, static_cast<int32_t>(at), ZKW_SEEK_SET, nullptr),
              ZKW_OK);
    read_here_and_compare(h, at, n);
  }
};

TEST_P(LargeBlocks, ReadsAlwaysMatchTheInMemoryCopy) {
  const LargeCase& c = GetParam();
  rng.seed(c.seed);
  int16_t h = open(ZKW_FLAG_CREATE, c.cache_block_size, c.cache_kb);
  for (int step = 0; step < 200; ++step) {
    const uint32_t what = below(100);
    if (what < 45) {
      const uint32_t n = below(3) == 0 ? below(65535) : below(3000);
      ASSERT_NO_FATAL_FAILURE(write_at(h, position(), some_bytes(n)));
    } else if (what < 85) {
      ASSERT_NO_FATAL_FAILURE(read_and_compare(h, position(), below(65535)));
    } else if (what < 92) {
      ASSERT_EQ(ZKW_FLUSH(h), ZKW_OK);
    } else {
      // Reopened with a small cache of small blocks, or through ZKW_OPEN:
      // the file keeps its own block size.
      ASSERT_EQ(ZKW_CLOSE(h), ZKW_OK);
      ASSERT_EQ(header_block_size(dir.file("f")), c.file_block_size);
      if (below(2) == 0) {
        h = open(ZKW_FLAG_WRITE, 128, 1);
      } else {
        h = test::must_open(dir.file("f"), ZKW_FLAG_WRITE, 0, 16, 4096);
      }
      ASSERT_NO_FATAL_FAILURE(check_whole(h));
    }
  }
  ASSERT_NO_FATAL_FAILURE(check_whole(h));
  ASSERT_EQ(ZKW_CLOSE(h), ZKW_OK);
  int16_t kind = -5;
  int32_t logical = -1;
  ZKW_EXISTS(dir.file("f").c_str(), &kind, &logical, nullptr);
  EXPECT_EQ(kind, ZKW_LIBRARY_VERSION);
  EXPECT_EQ(static_cast<size_t>(logical), model.size());
  EXPECT_EQ(header_block_size(dir.file("f")), c.file_block_size);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, LargeBlocks,
    testing::Values(LargeCase{64512, 16384, 64, 1},
                    LargeCase{64512, 128, 1, 2},
                    LargeCase{40000, 4096, 16, 3},
                    LargeCase{32768, 16384, 2048, 4},
                    LargeCase{64, 16384, 32, 5},
                    LargeCase{1000, 16384, 16, 6}));

// Real files: system text and a program, in and out through revaro_copy.
struct RealCase {
  const char* path;
  int32_t file_block_size;
};

void PrintTo(const RealCase& c, std::ostream* os) {
  test::print_fields(os, "path", c.path, "file_block_size",
                     c.file_block_size);
}

class LargeBlockCopy : public testing::TestWithParam<RealCase> {};

TEST_P(LargeBlockCopy, PacksAndUnpacksRealFilesByteForByte) {
  const RealCase& c = GetParam();
  // A few megabytes are enough to cross many blocks.
  const std::string original = read_file(c.path).substr(0, 3000000);
  if (original.empty()) GTEST_SKIP() << c.path << " cannot be read";
  TempDir dir;
  const std::string plain = dir.file("plain");
  const std::string packed = dir.file("packed");
  const std::string back = dir.file("back");
  ASSERT_TRUE(write_file(plain, original));
  REVARO_OPTIONS o;
  revaro_options_init(&o);
  o.file_block_size = c.file_block_size;
  ASSERT_EQ(revaro_copy(plain.c_str(), packed.c_str(), &o, nullptr), ZKW_OK);
  EXPECT_EQ(header_block_size(packed), c.file_block_size);
  // Read back through ZKW_OPEN's largest cache block, a quarter of the
  // file's block or less.
  const int16_t h = test::must_open(packed, 0, 0, 256, 16384);
  ZKW_STATUS status;
  EXPECT_TRUE(read_all(h, &status) == original);
  EXPECT_EQ(status, ZKW_OK);
  EXPECT_EQ(ZKW_CLOSE(h), ZKW_OK);
  o.compression = ZKW_PLAIN;
  ASSERT_EQ(revaro_copy(packed.c_str(), back.c_str(), &o, nullptr), ZKW_OK);
  EXPECT_TRUE(read_file(back) == original);
}

INSTANTIATE_TEST_SUITE_P(
    Files, LargeBlockCopy,
    testing::Values(RealCase{"/var/lib/dpkg/status", 64512},
                    RealCase{"/var/lib/dpkg/status", 33333},
                    RealCase{"/usr/bin/cmake", 64512},
                    RealCase{"/usr/bin/cmake", 50000}));

}  // namespace
}  // namespace revaro
