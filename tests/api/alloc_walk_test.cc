// Each allocation of a short open-write-read-close workload fails in turn:
// every call still returns a status, nothing crashes or leaks, and what
// was flushed before the failure reads back whole.
#include <gtest/gtest.h>

#include <string>

#include "api/entry_support.h"
#include "revaro/revaro.h"
#include "support/temp_dir.h"
#include "support/test_memory.h"

namespace revaro {
namespace {

using test::read_all;
using test::sample_bytes;
using test::TempDir;
using test::write_bytes;

// The workload; returns whether the first part was flushed.
bool run(const std::string& path, int16_t compression,
         const std::string& first, const std::string& second) {
  bool flushed = false;
  int16_t h = -1;
  if (ZKW_OPEN(&h, path.c_str(), ZKW_FLAG_CREATE, compression, 2, 512) ==
      ZKW_OK) {
    flushed = write_bytes(h, first) == ZKW_OK && ZKW_FLUSH(h) == ZKW_OK;
    write_bytes(h, second);
    ZKW_STATUS status;
    read_all(h, &status);
    ZKW_CLOSE(h);
  }
  // Reopened: the probe and the open allocate again.
  if (ZKW_OPEN(&h, path.c_str(), ZKW_FLAG_WRITE, 0, 1, 1024) == ZKW_OK) {
    ZKW_STATUS status;
    const std::string got = read_all(h, &status);
    if (flushed && status == ZKW_OK) {
      EXPECT_EQ(got.substr(0, first.size()), first);
    }
    int32_t done = 0;
    ZKW_SEEK(h, 0, ZKW_SEEK_END, nullptr);
    ZKW_WRITE(h, "tail", 4, &done);
    ZKW_CLOSE(h);
  }
  return flushed;
}

class AllocationWalk : public testing::TestWithParam<int16_t> {};

TEST_P(AllocationWalk, EveryFailureGivesAStatusAndKeepsFlushedData) {
  const int16_t compression = GetParam();
  TempDir dir;
  const std::string path = dir.file("walk");
  const std::string first = sample_bytes(3000, 11);
  const std::string second = sample_bytes(2500, 12);
  // Library-wide buffers that live on (the codec's work area, slot
  // arrays) are made before counting starts.
  run(path, compression, first, second);

  long n = 1;
  for (;; ++n) {
    ASSERT_LT(n, 2000) << "the workload never ran to its end";
    std::remove(path.c_str());
    bool flushed = false;
    bool finished = false;
    {
      test::CountingMemory memory;
      memory.fail_nth(n);
      flushed = run(path, compression, first, second);
      finished = memory.calls() < n;
      EXPECT_EQ(memory.live(), 0) << "allocation " << n;
    }
    if (flushed) {
      int16_t h = -1;
      ASSERT_EQ(ZKW_OPEN(&h, path.c_str(), 0, 0, 8, 512), ZKW_OK)
          << "allocation " << n;
      ZKW_STATUS status;
      const std::string got = read_all(h, &status);
      EXPECT_EQ(status, ZKW_OK);
      EXPECT_EQ(got.substr(0, first.size()), first) << "allocation " << n;
      EXPECT_EQ(ZKW_CLOSE(h), ZKW_OK);
    }
    if (finished) break;
  }
  EXPECT_GT(n, 3);
}

INSTANTIATE_TEST_SUITE_P(Kinds, AllocationWalk,
                         testing::Values(ZKW_PLAIN, ZKW_COMPRESSED));

}  // namespace
}  // namespace revaro
