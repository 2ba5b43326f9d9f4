// Several files at once: a fixed number of worker threads take the next
// file in command-line order until none is left or an interruption comes.
#ifndef REVARO_TOOLS_PARALLEL_H
#define REVARO_TOOLS_PARALLEL_H

#include <cstddef>
#include <functional>

namespace revaro::cli {

// The number of workers for threads (0: one per core), never more than
// count items.
int worker_count(int threads, size_t count);

// The threads each of workers files at once packs and reads with, out of
// threads (0: one per core): an even share, at least 1, at most the
// library's largest.
int32_t file_threads(int threads, int workers);

// Calls work(i) once for each i below count from workers threads (the
// calling thread alone when workers is 1). No new item starts once
// interrupt_signal() is set. Returns when every started call has returned.
void for_each_parallel(size_t count, int workers,
                       const std::function<void(size_t)>& work);

}  // namespace revaro::cli

#endif
