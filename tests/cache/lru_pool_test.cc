/*
 * Checks how a cache handle is sized and how its buffer pool is laid out, addressed, created and
 * destroyed. Settings first pass through lru_size_handle, which turns a block size and a cache
 * size in KB into a power-of-two block and a buffer count. The remaining tests drive pool_op
 * directly: a create stores the pool through the pointer it is given, address requests then work
 * on that pool, and a destroy ends its life even when the create returned null. Where a test
 * counts memory, the counter is set up before the create and read again after the destroy.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cache/lru_file.h"
#include "support/print_fields.h"
#include "support/test_memory.h"

namespace revaro {
namespace {

// One row: two inputs, then the expected outcome. The fields after result are not compared when
// result is LRU_NO_BLOCK_SIZE.
struct Sizing {
  uint16_t block_setting;
  uint16_t cache_kb;
  int16_t result;
  uint16_t block_size;
  uint16_t block_shift;
  uint16_t buffers;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Sizing;
// without it a failing row prints as raw bytes.
void PrintTo(const Sizing& c, std::ostream* os) {
  test::print_fields(os, "block_setting", c.block_setting, "cache_kb",
                     c.cache_kb, "result", c.result, "block_size",
                     c.block_size, "block_shift", c.block_shift, "buffers",
                     c.buffers);
}

class HandleSizing : public testing::TestWithParam<Sizing> {};

TEST_P(HandleSizing, TakesThePowerOfTwoAndTheBuffersThatFit) {
  const Sizing& s = GetParam();
  LRU_FILE file = {};
  ASSERT_EQ(lru_size_handle(&file, s.block_setting, s.cache_kb), s.result);
  // Only LRU_NO_BLOCK_SIZE ends the test here. LRU_NO_BUFFER goes on, because the block fields are
  // still set then: 2048 with 1 KB gives shift 11 and 1024 / 2048 = 0 buffers.
  if (s.result == LRU_NO_BLOCK_SIZE) return;
  EXPECT_EQ(file.block_size, s.block_size);
  EXPECT_EQ(file.block_shift, s.block_shift);
  EXPECT_EQ(file.block_mask, s.block_size - 1);
  EXPECT_EQ(file.buffer_count, s.buffers);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, HandleSizing,
    testing::Values(
        Sizing{1000, 8, LRU_SIZED, 512, 9, 16},
        Sizing{16384, 2048, LRU_SIZED, 16384, 14, 128},
        Sizing{128, 2048, LRU_SIZED, 128, 7, 16000},  // 16384 cut to 16000
        Sizing{16384, 40, LRU_SIZED, 16384, 14, 2},   // 2.5 cut to 2
        Sizing{65535, 64, LRU_SIZED, 32768, 15, 2},
        // A quotient above 65535 is capped, not cut to its low 16 bits.
        Sizing{2, 64, LRU_SIZED, 2, 1, 16000},
        Sizing{2048, 1, LRU_NO_BUFFER, 2048, 11, 0},
        Sizing{1, 8, LRU_NO_BLOCK_SIZE, 0, 0, 0},
        Sizing{0, 8, LRU_NO_BLOCK_SIZE, 0, 0, 0},
        Sizing{512, 0, LRU_NO_BLOCK_SIZE, 0, 0, 0}),
    [](const testing::TestParamInfo<Sizing>& info) {
      return "Block" + std::to_string(info.param.block_setting) + "Cache" +
             std::to_string(info.param.cache_kb) + "KB";
    });

struct Layout {
  uint16_t buffers;
  uint16_t block_size;
  uint16_t chunks;
  long bytes;          // all chunks together
  uint16_t last_chunk;  // bytes of the last chunk
};

void PrintTo(const Layout& c, std::ostream* os) {
  test::print_fields(os, "buffers", c.buffers, "block_size", c.block_size,
                     "chunks", c.chunks, "bytes", c.bytes, "last_chunk",
                     c.last_chunk);
}

class PoolLayout : public testing::TestWithParam<Layout> {};

TEST_P(PoolLayout, CutsThePoolIntoChunksWithTheRemainderLast) {
  const Layout& l = GetParam();
  test::CountingMemory memory;
  BUF_POOL* pool = nullptr;
  // The macro takes pool by reference, so the comparison sees the value the create has just
  // stored. Two nulls would also compare equal, hence the next assertion.
  ASSERT_EQ(pool_op(POOL_CREATE, l.buffers, l.block_size, &pool), pool);
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(pool->chunk_count, l.chunks);
  // Each chunk carries 64 bytes of room for aligning its buffers.
  EXPECT_EQ(memory.live_bytes(), l.bytes + l.chunks * 64L +
                                     static_cast<long>(sizeof(BUF_POOL)) +
                                     static_cast<long>(l.chunks * sizeof(uint8_t*)));
  for (uint16_t i = 0; i < l.chunks; ++i) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pool->chunks[i]) % 64, 0u) << i;
  }
  // Every buffer lies inside its chunk: writing all of them is clean under
  // the address sanitizer, and none overlaps another.
  for (uint16_t i = 0; i < l.buffers; ++i) {
    // The block size argument is 0 here and 512 in PoolAddress; the address comes from the pool's
    // own fields either way.
    auto* b = static_cast<uint8_t*>(pool_op(POOL_ADDRESS, i, 0, pool));
    ASSERT_NE(b, nullptr);
    std::memset(b, static_cast<int>(i & 0xFF), l.block_size);
  }
  // A separate pass, since an overlap shows only once later buffers have been written. The first
  // and last byte of each buffer reveal a neighbour running into either end.
  for (uint16_t i = 0; i < l.buffers; ++i) {
    auto* b = static_cast<uint8_t*>(pool_op(POOL_ADDRESS, i, 0, pool));
    ASSERT_EQ(b[0], i & 0xFF);
    ASSERT_EQ(b[l.block_size - 1], i & 0xFF);
  }
  const uint8_t* last = pool->chunks[l.chunks - 1];
  const auto* end = static_cast<uint8_t*>(
      pool_op(POOL_ADDRESS, static_cast<uint16_t>(l.buffers - 1), 0, pool));
  // For 129 buffers of 512, buffer 128 opens the third chunk, so the distance from the chunk's
  // start to the buffer's end is 512.
  EXPECT_EQ(end + l.block_size - last, l.last_chunk);
  EXPECT_EQ(pool_op(POOL_DESTROY, l.buffers, l.block_size, pool), nullptr);
  EXPECT_EQ(memory.live(), 0);
}

// The expected values follow from chunks of 32768 bytes. With 128-byte blocks a chunk holds 256
// buffers, so 16000 buffers fill 62 chunks and leave 128 buffers, 16384 bytes, for the 63rd.
INSTANTIATE_TEST_SUITE_P(
    Sizes, PoolLayout,
    testing::Values(Layout{16, 512, 1, 8192, 8192},
                    Layout{16000, 128, 63, 2048000, 16384},
                    Layout{2, 16384, 1, 32768, 32768},
                    Layout{1, 2, 1, 2, 2},
                    Layout{129, 512, 3, 66048, 512}),
    [](const testing::TestParamInfo<Layout>& info) {
      return std::to_string(info.param.buffers) + "Of" +
             std::to_string(info.param.block_size);
    });

// Buffer 65 shows the split: 65 >> 6 is chunk 1, 65 & 63 is slot 1, and 1 << 9 is byte 512. Number
// 128 is the first one past the end and gives null.
TEST(PoolAddress, FollowsChunkAndOffset) {
  BUF_POOL* pool = nullptr;
  ASSERT_NE(pool_op(POOL_CREATE, 128, 512, &pool), nullptr);
  EXPECT_EQ(pool->chunk_shift, 6);
  EXPECT_EQ(pool->chunk_mask, 63);
  EXPECT_EQ(pool->block_shift, 9);
  EXPECT_EQ(pool_op(POOL_ADDRESS, 0, 512, pool), pool->chunks[0]);
  EXPECT_EQ(pool_op(POOL_ADDRESS, 64, 512, pool), pool->chunks[1]);
  EXPECT_EQ(pool_op(POOL_ADDRESS, 65, 512, pool), pool->chunks[1] + 512);
  EXPECT_EQ(pool_op(POOL_ADDRESS, 128, 512, pool), nullptr);
  pool_op(POOL_DESTROY, 128, 512, pool);
}

// The sizing above can yield a 32768-byte block, but the pool does not accept one; 16384 is the
// largest block created in these tests.
TEST(PoolCreate, BlockOfAWholeChunkIsRefusedWithNothingLeaked) {
  test::CountingMemory memory;
  BUF_POOL* pool = nullptr;
  EXPECT_EQ(pool_op(POOL_CREATE, 2, 32768, &pool), nullptr);
  EXPECT_NE(pool, nullptr);  // reachable for the destroy
  pool_op(POOL_DESTROY, 2, 32768, pool);
  EXPECT_EQ(memory.live(), 0);
}

TEST(PoolCreate, EveryFailedAllocationLeavesAllReachableFromThePointer) {
  // 3 chunks: record, array, then the chunks from the last to the first.
  const long allocations = 5;
  for (long n = 1; n <= allocations; ++n) {
    test::CountingMemory memory;
    memory.fail_nth(n);
    // A non-null start value proves that the create overwrites the pointer even when its very
    // first allocation fails.
    BUF_POOL* pool = reinterpret_cast<BUF_POOL*>(1);
    EXPECT_EQ(pool_op(POOL_CREATE, 129, 512, &pool), nullptr) << n;
    if (n == 1) {
      EXPECT_EQ(pool, nullptr);
    }
    // For n == 1 this destroys a null pool, which PoolDestroy below shows to be allowed.
    pool_op(POOL_DESTROY, 129, 512, pool);
    EXPECT_EQ(memory.live(), 0) << n;
  }
  test::CountingMemory memory;
  BUF_POOL* pool = nullptr;
  ASSERT_NE(pool_op(POOL_CREATE, 129, 512, &pool), nullptr);
  // Ties the loop bound to the real number of allocations: if a create came to need a sixth, this
  // would fail instead of leaving that one untested.
  EXPECT_EQ(memory.calls(), allocations);
  pool_op(POOL_DESTROY, 129, 512, pool);
}

TEST(PoolDestroy, OfNullDoesNothing) {
  EXPECT_EQ(pool_op(POOL_DESTROY, 0, 0, nullptr), nullptr);
}

}  // namespace
}  // namespace revaro
