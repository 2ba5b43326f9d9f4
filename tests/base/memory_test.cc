/*
 * Checks allocation, clearing, resizing and the low-memory retry through a counting allocator that
 * can be told to fail a chosen call. Each test creates that object before it allocates, since the
 * checks read its counts of calls, live blocks and bytes. The hook counts its own calls in a
 * global, which the retry test sets to zero first.
 */
#include "base/memory.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/test_memory.h"

namespace revaro {
namespace {

int g_low_memory_calls = 0;
// Returns 1 on the first call after a reset and 0 from then on, so it asks for one retry.
int16_t frees_once() { return g_low_memory_calls++ == 0 ? 1 : 0; }

TEST(Memory, LowMemoryHookRetriesUntilItGivesUp) {
  test::CountingMemory memory;
  g_low_memory_calls = 0;
  memory.fail_nth(1);
  memory.set_low_memory(frees_once);
  void* block = mem_alloc(100);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(g_low_memory_calls, 1);
  // The failed attempt and the one made after the hook.
  EXPECT_EQ(memory.calls(), 2);
  mem_free(block);

  // With the hook that gives up, one attempt only.
  memory.set_low_memory(nullptr);
  memory.fail_nth(1);
  const long before = memory.calls();
  EXPECT_EQ(mem_alloc(100), nullptr);
  EXPECT_EQ(memory.calls() - before, 1);
  EXPECT_EQ(memory.live(), 0);
}

TEST(Memory, CallocClearsCountTimesSize) {
  test::CountingMemory memory;
  auto* bytes = static_cast<unsigned char*>(mem_calloc(128, 6));
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(memory.live_bytes(), 768);
  for (int i = 0; i < 768; ++i) ASSERT_EQ(bytes[i], 0);
  mem_free(bytes);
}

TEST(Memory, CallocProductWrapsAndClearsOnlyWhatWasAllocated) {
  test::CountingMemory memory;
  // 256 * 257 = 65792 wraps to 256 bytes.
  void* block = mem_calloc(256, 257);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(memory.live_bytes(), 256);
  mem_free(block);
  EXPECT_EQ(memory.live(), 0);
}

TEST(Memory, ReallocKeepsContents) {
  test::CountingMemory memory;
  auto* block = static_cast<char*>(mem_alloc(4));
  std::memcpy(block, "abcd", 4);
  block = static_cast<char*>(mem_realloc(block, 1000));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::memcmp(block, "abcd", 4), 0);
  memory.fail_nth(1);
  EXPECT_EQ(mem_realloc(block, 2000), nullptr);
  // A failed resize leaves the old block valid and still owned by the caller.
  mem_free(block);
  EXPECT_EQ(memory.live(), 0);
}

}  // namespace
}  // namespace revaro
