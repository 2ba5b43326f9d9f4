// A few threads that run one function on a shared record, with the lock and
// the two signals (work queued, work done) that the function and its owner
// share. The threads touch nothing of the library but what that record
// hands them.
#ifndef REVARO_BASE_WORKERS_H
#define REVARO_BASE_WORKERS_H

#include <cstdint>

namespace revaro {

struct WORKERS;

// Starts count threads, each running run(workers, context) until it
// returns; run should return once workers_stopping says so. The record comes from
// mem_alloc. Null when memory or a thread was lacking, with none running.
using WORKER_FN = void (*)(WORKERS* workers, void* context);
WORKERS* workers_start(uint16_t count, WORKER_FN run, void* context);

// Tells the threads to stop, waits until each has returned, and releases
// the record. Null is ignored.
void workers_stop(WORKERS* workers);

// The shared lock; every call below but workers_stop is made holding it.
void workers_lock(WORKERS* workers);
void workers_unlock(WORKERS* workers);

// Whether workers_stop has begun; may be asked without the lock.
bool workers_stopping(const WORKERS* workers);

// Waits about a microsecond without the lock and without sleeping, for
// things about to happen.
void workers_relax();

// Relaxes this many times at most before a wait sleeps.
constexpr uint16_t WORKERS_SPINS = 64;

// Waits for, resp. announces to all waiters, queued work and finished work.
void workers_wait_work(WORKERS* workers);
void workers_wake_work(WORKERS* workers);
// Announces queued work to one waiting thread.
void workers_wake_one(WORKERS* workers);
void workers_wait_done(WORKERS* workers);
void workers_wake_done(WORKERS* workers);

}  // namespace revaro

#endif
