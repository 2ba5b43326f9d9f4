#include "base/spread_lock.h"

namespace revaro {

namespace {

// Threads take counters in turn, from their first reading on.
std::atomic<uint32_t> g_next_line{0};
thread_local int32_t t_line = -1;

SPREAD_LINE& line_of(SPREAD_LOCK* lock) {
  if (t_line < 0) {
    t_line = static_cast<int32_t>(g_next_line.fetch_add(1) % SPREAD_LINES);
  }
  return lock->lines[t_line];
}

bool drained(const SPREAD_LOCK* lock) {
  for (const SPREAD_LINE& line : lock->lines) {
    if (line.readers.load() != 0) return false;
  }
  return true;
}

// Counts a reader out; the last of a counter tells a waiting writer.
void leave(SPREAD_LOCK* lock, SPREAD_LINE& line) {
  if (line.readers.fetch_sub(1) == 1 && lock->writing.load()) {
    pthread_mutex_lock(&lock->drain);
    pthread_cond_broadcast(&lock->drained);
    pthread_mutex_unlock(&lock->drain);
  }
}

}  // namespace

void spread_read_lock(SPREAD_LOCK* lock) {
  SPREAD_LINE& line = line_of(lock);
  for (;;) {
    line.readers.fetch_add(1);
    if (!lock->writing.load()) return;
    leave(lock, line);
    // The writer holds its mutex from before it announces itself until
    // after it is done.
    pthread_mutex_lock(&lock->writer);
    pthread_mutex_unlock(&lock->writer);
  }
}

void spread_read_unlock(SPREAD_LOCK* lock) { leave(lock, line_of(lock)); }

void spread_write_lock(SPREAD_LOCK* lock) {
  pthread_mutex_lock(&lock->writer);
  lock->writing.store(true);
  pthread_mutex_lock(&lock->drain);
  while (!drained(lock)) pthread_cond_wait(&lock->drained, &lock->drain);
  pthread_mutex_unlock(&lock->drain);
}

void spread_write_unlock(SPREAD_LOCK* lock) {
  lock->writing.store(false);
  pthread_mutex_unlock(&lock->writer);
}

}  // namespace revaro
