/*
 * Divides a thread budget among files and runs work on them side by side. worker_count limits
 * workers to the items there are, file_threads shares the budget between them, and
 * for_each_parallel hands out the indexes.
 */
#include "parallel.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "interrupt.h"
#include "revaro/revaro.h"

namespace revaro::cli {

int worker_count(int threads, size_t count) {
  size_t wanted = threads > 0 ? static_cast<size_t>(threads)
                              : std::max(1u, std::thread::hardware_concurrency());
  wanted = std::min(wanted, count);
  return static_cast<int>(std::max<size_t>(wanted, 1));
}

int32_t file_threads(int threads, int workers) {
  const int total = threads > 0 ? threads
                                : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  // Rounds down: 8 threads for 3 workers gives 2 each, and 2 for 4 gives 0, raised to 1 below.
  const int share = total / std::max(workers, 1);
  return static_cast<int32_t>(std::clamp(share, 1, REVARO_MAX_THREADS));
}

void for_each_parallel(size_t count, int workers,
                       const std::function<void(size_t)>& work) {
  std::atomic<size_t> next{0};
  auto run = [&] {
    for (;;) {
      if (interrupt_signal() != 0) return;
      // The atomic step gives each index to one worker only.
      const size_t i = next.fetch_add(1);
      if (i >= count) return;
      work(i);
    }
  };
  if (workers <= 1) return run();
  std::vector<std::thread> pool;
  pool.reserve(static_cast<size_t>(workers));
  for (int i = 0; i < workers; ++i) pool.emplace_back(run);
  for (std::thread& t : pool) t.join();
}

}  // namespace revaro::cli
