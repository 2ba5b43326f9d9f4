// The spread lock: writers run alone, readers never see a writer's work half
// done, and a thread's read and write turns may follow each other.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/spread_lock.h"

namespace revaro {
namespace {

SPREAD_LOCK g_lock;
// Two counts that writers raise together and readers compare; plain
// integers, so that a race shows under ThreadSanitizer as well.
long g_first = 0;
long g_second = 0;

TEST(SpreadLock, WritersAloneAndReadersSeeWholeChanges) {
  constexpr int THREADS = 6;
  constexpr int TURNS = 3000;
  std::vector<int> torn(THREADS, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([t, &torn] {
      for (int i = 0; i < TURNS; ++i) {
        // Every thread both writes and reads, more reads than writes.
        if (i % 4 == t % 4) {
          spread_write_lock(&g_lock);
          ++g_first;
          ++g_second;
          spread_write_unlock(&g_lock);
        } else {
          spread_read_lock(&g_lock);
          if (g_first != g_second) ++torn[t];
          spread_read_unlock(&g_lock);
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < THREADS; ++t) EXPECT_EQ(torn[t], 0) << "thread " << t;
  long writes = 0;
  for (int t = 0; t < THREADS; ++t) {
    for (int i = 0; i < TURNS; ++i) writes += i % 4 == t % 4 ? 1 : 0;
  }
  EXPECT_EQ(g_first, writes);
  EXPECT_EQ(g_second, writes);
}

}  // namespace
}  // namespace revaro
