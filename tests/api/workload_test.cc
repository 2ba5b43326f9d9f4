// A randomized workload through the exported functions, on plain and
// compressed files of several block and cache sizes, checked against an
// in-memory copy of the content; the file is closed and reopened with and
// without write access along the way.
#include <gtest/gtest.h>

#include <string>

#include "api/entry_support.h"
#include "api/random_model.h"
#include "revaro/revaro.h"
#include "support/print_fields.h"
#include "support/temp_dir.h"

namespace revaro {
namespace {

using test::must_open;
using test::TempDir;

// Creation settings of one file and the seed of its random steps. The fixed seed lets a failing
// run be repeated with the same steps and data.
struct WorkloadCase {
  int16_t compression;
  int16_t block_size;
  int16_t cache_kb;
  uint32_t seed;
};

void PrintTo(const WorkloadCase& c, std::ostream* os) {
  test::print_fields(os, "compression", c.compression, "block_size",
                     c.block_size, "cache_kb", c.cache_kb, "seed", c.seed);
}

class Workload : public testing::TestWithParam<WorkloadCase>,
                 protected test::RandomModel {
 protected:
  TempDir dir;

  // Reads at at after a seek from a random origin.
  void read_and_compare(int16_t h, uint32_t at, uint32_t n) {
    const int16_t origin = static_cast<int16_t>(1 + below(3));
    // The same absolute target is reached from each origin by taking that origin's base away. For
    // at 100 with the position at 40, a relative seek uses 60; with 300 bytes of content, a seek
    // from the end uses -200.
    int32_t offset = static_cast<int32_t>(at);
    int32_t position = 0;
    ASSERT_EQ(ZKW_TELL(h, &position), ZKW_OK);
    if (origin == ZKW_SEEK_CUR) offset -= position;
    if (origin == ZKW_SEEK_END) offset -= static_cast<int32_t>(model.size());
    ASSERT_EQ(ZKW_SEEK(h, offset, origin, &position), ZKW_OK);
    ASSERT_EQ(position, static_cast<int32_t>(at));
    read_here_and_compare(h, at, n);
  }
};

TEST_P(Workload, ReadsAlwaysMatchTheInMemoryCopy) {
  const WorkloadCase& c = GetParam();
  rng.seed(c.seed);
  const std::string path = dir.file("w");
  int16_t h = must_open(path, ZKW_FLAG_CREATE, c.compression, c.cache_kb,
                        c.block_size);
  for (int step = 0; step < 600; ++step) {
    // Out of a hundred draws, about 40 write, 40 read, 8 flush, 7 reopen for writing and 5 go
    // through a read-only handle.
    const uint32_t what = below(100);
    const uint32_t size = static_cast<uint32_t>(model.size());
    if (what < 40) {
      // The start may lie past the end, so some writes leave a gap that the model has to hold as
      // well.
      const uint32_t at = below(size + 3000);
      const uint32_t n = below(4) == 0 ? below(20000) : below(700);
      ASSERT_NO_FATAL_FAILURE(write_at(h, at, some_bytes(n)));
    } else if (what < 80) {
      ASSERT_NO_FATAL_FAILURE(
          read_and_compare(h, below(size + 100), below(9000)));
    } else if (what < 88) {
      ASSERT_EQ(ZKW_FLUSH(h), ZKW_OK);
    } else if (what < 95) {
      ASSERT_EQ(ZKW_CLOSE(h), ZKW_OK);
      // Compression is passed as 0 here whatever the file was created with; the kind check at the
      // end shows that reopening must not change it.
      h = must_open(path, ZKW_FLAG_WRITE, 0, c.cache_kb, c.block_size);
      ASSERT_NO_FATAL_FAILURE(check_whole(h));
    } else {
      // Reopened read-only, with other cache settings.
      ASSERT_EQ(ZKW_CLOSE(h), ZKW_OK);
      h = must_open(path, 0, 0, 2, 256);
      for (int i = 0; i < 5; ++i) {
        ASSERT_NO_FATAL_FAILURE(
            read_and_compare(h, below(size + 10), below(5000)));
      }
      // Later steps write again, so the read-only handle cannot stay.
      ASSERT_EQ(ZKW_CLOSE(h), ZKW_OK);
      h = must_open(path, ZKW_FLAG_WRITE, 0, c.cache_kb, c.block_size);
    }
  }
  ASSERT_NO_FATAL_FAILURE(check_whole(h));
  ASSERT_EQ(ZKW_CLOSE(h), ZKW_OK);
  // Start values that the checks below do not accept, so an output left untouched fails the test.
  int16_t kind = -5;
  int32_t logical = -1;
  ZKW_EXISTS(path.c_str(), &kind, &logical, nullptr);
  EXPECT_EQ(kind, c.compression == ZKW_PLAIN ? 0 : 110);
  EXPECT_EQ(static_cast<size_t>(logical), model.size());
  if (c.compression == ZKW_PLAIN) {
    // A plain file holds just the content, so its raw bytes can be compared; a compressed file is
    // compared through reads only.
    EXPECT_EQ(test::read_file(path), model);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, Workload,
    testing::Values(WorkloadCase{ZKW_PLAIN, 512, 1, 1},
                    WorkloadCase{ZKW_PLAIN, 4096, 16, 2},
                    WorkloadCase{ZKW_COMPRESSED, 128, 1, 3},
                    WorkloadCase{ZKW_COMPRESSED, 1000, 2, 4},
                    WorkloadCase{ZKW_COMPRESSED, 4096, 8, 5},
                    WorkloadCase{ZKW_COMPRESSED, 16384, 64, 6},
                    WorkloadCase{ZKW_COMPRESSED, 2048, 2048, 7}));

}  // namespace
}  // namespace revaro
