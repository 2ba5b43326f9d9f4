// A reader-writer lock whose readers, on different threads, write different
// lines of memory: a reader counts itself in one of SPREAD_LINES counters
// chosen by its thread, a writer announces itself and waits for every count
// to drain. Taking it to read costs one uncontended atomic addition, where
// a lock with one counter makes every reader's processor fetch that line
// from the last one's. A waiting writer goes before new readers.
#ifndef REVARO_BASE_SPREAD_LOCK_H
#define REVARO_BASE_SPREAD_LOCK_H

#include <pthread.h>

#include <atomic>
#include <cstdint>

namespace revaro {

// Counters of one lock; threads beyond this many share them.
constexpr uint16_t SPREAD_LINES = 16;

struct alignas(64) SPREAD_LINE {
  std::atomic<uint32_t> readers{0};
};

// Constant-initialised when static: ready before any constructor runs,
// never destroyed. Neither copied nor moved.
struct SPREAD_LOCK {
  SPREAD_LINE lines[SPREAD_LINES];
  std::atomic<bool> writing{false};  // a writer holds it or waits for it
  pthread_mutex_t writer = PTHREAD_MUTEX_INITIALIZER;  // held by the writer
  pthread_mutex_t drain = PTHREAD_MUTEX_INITIALIZER;   // guards drained
  pthread_cond_t drained = PTHREAD_COND_INITIALIZER;   // a count fell to 0
};

// Takes lock to read; waits while a writer holds it or waits for it. A
// thread takes it at most once at a time.
void spread_read_lock(SPREAD_LOCK* lock);
void spread_read_unlock(SPREAD_LOCK* lock);

// Takes lock to write, alone; waits for the readers in it to leave.
void spread_write_lock(SPREAD_LOCK* lock);
void spread_write_unlock(SPREAD_LOCK* lock);

}  // namespace revaro

#endif
