/*
 * Checks the block functions that sit over the codec and keep a work buffer between calls: how the
 * buffer is obtained, shrunk and released, what is returned on failure, and which work size the
 * codec gets. A counting allocator stands in for memory, so a test can refuse sizes and then
 * compare the number of calls and live blocks. Since the buffer outlives the call that made it,
 * each test has to start with none held.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "codec/codec.h"
#include "codec/codec_inputs.h"
#include "support/test_memory.h"

namespace revaro {
namespace {

using inputs::Bytes;

class Front : public testing::Test {
 protected:
  // A buffer left by an earlier test would satisfy the first request without an allocation and
  // upset the call counts.
  void SetUp() override { release_work_buffer(); }
  void TearDown() override { release_work_buffer(); }
};

TEST_F(Front, FirstCallAllocatesTheLargestBufferOnce) {
  test::CountingMemory memory;
  const Bytes in(4096, 'a');
  Bytes out(4096 + 512);
  const int16_t n = block_compress(out.data(), in.data(), 4096, 4096);
  ASSERT_LT(n, 4096);
  EXPECT_EQ(memory.calls(), 1);
  EXPECT_EQ(memory.live_bytes(), 65500);
  EXPECT_EQ(work_buffer_size(), 65500);
  Bytes back(4096);
  EXPECT_EQ(block_decompress(back.data(), out.data(), static_cast<uint16_t>(n), 4096), 4096);
  EXPECT_EQ(back, in);
  // Asking again while a buffer is held succeeds without another allocation, so the count stays at
  // 1.
  EXPECT_EQ(get_work_buffer(), 0);
  EXPECT_EQ(memory.calls(), 1);
  release_work_buffer();
  EXPECT_EQ(memory.live(), 0);
}

TEST_F(Front, BufferShrinksByStepsUntilOneFits) {
  test::CountingMemory memory;
  // The first size, 65500, is refused and the next, 64476, is granted: two calls.
  memory.fail_above(65500 - 1024);
  EXPECT_EQ(get_work_buffer(), 0);
  EXPECT_EQ(work_buffer_size(), 65500 - 1024);
  EXPECT_EQ(memory.calls(), 2);
  release_work_buffer();

  memory.fail_above(17372);  // the smallest size tried
  const long before = memory.calls();
  EXPECT_EQ(get_work_buffer(), 0);
  EXPECT_EQ(work_buffer_size(), 17372);
  // Sizes fall by 1024 from 65500 to 17372, a span of 48128 or 47 steps, which makes 48 attempts.
  EXPECT_EQ(memory.calls() - before, 48);
}

TEST_F(Front, WithoutMemoryBothFunctionsFailAndTryAgainLater) {
  test::CountingMemory memory;
  memory.fail_from(1);
  const Bytes in(100, 'b');
  Bytes out(100 + 512, 0xEE);
  EXPECT_EQ(block_compress(out.data(), in.data(), 100, 100), -2);
  EXPECT_EQ(memory.calls(), 48);
  EXPECT_EQ(block_decompress(out.data(), in.data(), 100, 100), -2);
  // Failure is not remembered: the second function goes through all 48 sizes again.
  EXPECT_EQ(memory.calls(), 96);
  // The output must be untouched when no work buffer can be had.
  EXPECT_EQ(out, Bytes(out.size(), 0xEE));
  EXPECT_EQ(get_work_buffer(), -1);
  EXPECT_EQ(work_buffer_size(), 0);

  memory.fail_from(0);
  EXPECT_LT(block_compress(out.data(), in.data(), 100, 100), 100);
  EXPECT_EQ(work_buffer_size(), 65500);
}

TEST_F(Front, ResultsAndFailureValues) {
  const Bytes noise = inputs::pair_free(1000);
  Bytes out(65001 + 512);
  // A result equal to the input length means that packing gained nothing.
  EXPECT_EQ(block_compress(out.data(), noise.data(), 1000, 1000), 1000);
  const Bytes big(65001, 'c');
  EXPECT_EQ(block_compress(out.data(), big.data(), 65001, 65001), -1);
  // The low three bits of 0x11 are 1, while a stream the codec accepts has 0 there.
  const Bytes bad_type = {0x11, 0x34, 0x00};
  EXPECT_EQ(block_decompress(out.data(), bad_type.data(), 3, 100), -1);

  const Bytes block = inputs::real_files("/usr/include", 1, 4096, 4096).at(0);
  const int16_t n = block_compress(out.data(), block.data(), 4096, 4096);
  ASSERT_GT(n, 0);
  ASSERT_LT(n, 4096);
  Bytes back(4096);
  EXPECT_EQ(block_decompress(back.data(), out.data(), static_cast<uint16_t>(n), 4096), 4096);
  EXPECT_EQ(back, block);
  // A capacity below the block's length is no error: output stops at 4000 bytes and that count is
  // returned.
  EXPECT_EQ(block_decompress(back.data(), out.data(), static_cast<uint16_t>(n), 4000), 4000);
}

// Blocks below 4096 bytes use the smallest work area, larger ones the
// whole buffer.
TEST_F(Front, WorkSizeFollowsTheBlockLength) {
  test::CountingMemory memory;
  memory.fail_above(40000);
  ASSERT_EQ(get_work_buffer(), 0);
  // With 65500 refused, the larger blocks must be packed with the size really obtained.
  const uint16_t size = work_buffer_size();
  ASSERT_LT(size, 40000);
  const Bytes file = inputs::real_files("/usr/include/c++", 1, 20000, 20000).at(0);
  std::vector<uint16_t> work(65500 / 2);
  for (uint16_t n : {uint16_t{4095}, uint16_t{4096}, uint16_t{20000}}) {
    Bytes a(n + 16u, 0), b(n + 16u, 0), c(n + 16u, 0);
    const int16_t r = block_compress(a.data(), file.data(), n, n);
    const uint16_t expected_work = n < 4096 ? 16384 : size;
    EXPECT_EQ(r, codec_compress(1, b.data(), n, file.data(), n, work.data(), expected_work));
    // Both areas start zeroed, so this also compares the bytes after the stream.
    EXPECT_EQ(a, b) << n;
    // The other work size gives a different stream on this data.
    codec_compress(1, c.data(), n, file.data(), n, work.data(), n < 4096 ? 65500 : 16384);
    EXPECT_NE(a, c) << n;
  }
}

// Threads pack and expand at once, each with a work area of its own: every
// block comes back, the same as packed alone, and once the threads have
// ended and the kept areas are released, no block of memory is left.
TEST_F(Front, ThreadsAtOnceEachTakeAnAreaAndLeaveNothing) {
  const Bytes in = inputs::real_files("/usr/include/c++", 1, 8000, 8000).at(0);
  Bytes alone(8000 + 512);
  const int16_t packed = block_compress(alone.data(), in.data(), 8000, 8000);
  ASSERT_GT(packed, 0);
  // Dropped before counting starts, so that no thread can pick up an area the counter never saw.
  release_work_buffer();
  test::CountingMemory memory;
  constexpr int THREADS = 12;
  // Each thread writes only its own element and the main thread reads them after the joins, so no
  // lock is needed.
  std::vector<int> wrong(THREADS, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        Bytes out(8000 + 512);
        Bytes back(8000);
        const int16_t n = block_compress(out.data(), in.data(), 8000, 8000);
        // The order matters: memcmp runs only once n equals packed, which is positive, so a
        // negative result never becomes a huge length.
        if (n != packed || std::memcmp(out.data(), alone.data(), n) != 0 ||
            block_decompress(back.data(), out.data(), static_cast<uint16_t>(n),
                             8000) != 8000 ||
            back != in) {
          ++wrong[t];
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < THREADS; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
  // Areas stay allocated after their threads end; how many depends on how the threads overlapped,
  // so only a minimum is checked.
  EXPECT_GE(memory.live(), 1);
  release_work_buffer();
  EXPECT_EQ(memory.live(), 0);
}

}  // namespace
}  // namespace revaro
