/*
 * Runs one caller-supplied function on several threads that share a single record holding a mutex,
 * two condition variables and a stop flag. The record is filled before the first thread is
 * created, and both stopping and a partly failed start end in the same teardown, which wakes
 * sleepers, joins and then frees. What the signals announce is kept by the caller.
 */
#include "base/workers.h"

#include <pthread.h>

#include <atomic>
#include <new>

#include "base/memory.h"

namespace revaro {

// Threads of one record at most.
constexpr uint16_t WORKERS_MAX = 64;

struct WORKERS {
  pthread_mutex_t lock;
  pthread_cond_t work;
  pthread_cond_t done;
  std::atomic<bool> stopping;
  uint16_t started;
  WORKER_FN run;
  void* context;
  pthread_t threads[WORKERS_MAX];
};

namespace {

void* thread_main(void* record) {
  auto* w = static_cast<WORKERS*>(record);
  w->run(w, w->context);
  return nullptr;
}

// Stops and joins the threads started so far and releases the record.
void finish(WORKERS* w) {
  // Setting the flag under the lock means a thread that tested it while holding the lock is
  // already waiting when the broadcast comes, so the wakeup is not lost.
  pthread_mutex_lock(&w->lock);
  w->stopping = true;
  pthread_cond_broadcast(&w->work);
  pthread_cond_broadcast(&w->done);
  pthread_mutex_unlock(&w->lock);
  // Joined after the unlock, because a woken waiter must retake the lock before its wait returns.
  for (uint16_t i = 0; i < w->started; ++i) pthread_join(w->threads[i], nullptr);
  pthread_cond_destroy(&w->done);
  pthread_cond_destroy(&w->work);
  pthread_mutex_destroy(&w->lock);
  w->~WORKERS();
  mem_free(w);
}

}  // namespace

WORKERS* workers_start(uint16_t count, WORKER_FN run, void* context) {
  if (count == 0 || count > WORKERS_MAX) return nullptr;
  void* memory = mem_alloc(sizeof(WORKERS));
  if (memory == nullptr) return nullptr;
  auto* w = new (memory) WORKERS;
  w->stopping = false;
  w->started = 0;
  w->run = run;
  w->context = context;
  if (pthread_mutex_init(&w->lock, nullptr) != 0) {
    w->~WORKERS();
    mem_free(w);
    return nullptr;
  }
  pthread_cond_init(&w->work, nullptr);
  pthread_cond_init(&w->done, nullptr);
  for (uint16_t i = 0; i < count; ++i) {
    // If the third creation fails, started is 2, so finish joins only threads[0] and threads[1].
    if (pthread_create(&w->threads[i], nullptr, thread_main, w) != 0) {
      finish(w);
      return nullptr;
    }
    w->started = static_cast<uint16_t>(i + 1);
  }
  return w;
}

void workers_stop(WORKERS* workers) {
  if (workers != nullptr) finish(workers);
}

void workers_lock(WORKERS* workers) { pthread_mutex_lock(&workers->lock); }

void workers_unlock(WORKERS* workers) { pthread_mutex_unlock(&workers->lock); }

bool workers_stopping(const WORKERS* workers) { return workers->stopping; }

void workers_wait_work(WORKERS* workers) {
  // Gives up the lock while asleep and holds it again on return; wakeups can be spurious, so the
  // caller rechecks its condition in a loop.
  pthread_cond_wait(&workers->work, &workers->lock);
}

void workers_wake_work(WORKERS* workers) {
  pthread_cond_broadcast(&workers->work);
}

void workers_relax() {
  constexpr int PAUSES = 32;
  for (int i = 0; i < PAUSES; ++i) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    // Keeps the compiler from removing the otherwise empty loop.
    __asm__ __volatile__("" ::: "memory");
#endif
  }
}

void workers_wake_one(WORKERS* workers) {
  pthread_cond_signal(&workers->work);
}

void workers_wait_done(WORKERS* workers) {
  pthread_cond_wait(&workers->done, &workers->lock);
}

void workers_wake_done(WORKERS* workers) {
  pthread_cond_broadcast(&workers->done);
}

}  // namespace revaro
