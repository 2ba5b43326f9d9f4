#include "api/call_lock.h"

#include <pthread.h>

#include "api/status.h"

namespace revaro {

namespace {

// Static initialisation: ready before any constructor of a program runs,
// never destroyed, so calls made during exit work too.
pthread_mutex_t g_call_lock = PTHREAD_MUTEX_INITIALIZER;
// Guards this thread holds now; the mutex is held exactly while it is not 0.
thread_local uint32_t t_depth = 0;

}  // namespace

CALL_GUARD::CALL_GUARD() {
  if (t_depth == 0) pthread_mutex_lock(&g_call_lock);
  ++t_depth;
}

CALL_GUARD::~CALL_GUARD() {
  --t_depth;
  if (t_depth == 0) pthread_mutex_unlock(&g_call_lock);
}

CALL_UNLOCKED::CALL_UNLOCKED() : depth_(t_depth), last_status_(0) {
  if (depth_ == 0) return;
  last_status_ = last_status();
  t_depth = 0;
  pthread_mutex_unlock(&g_call_lock);
}

CALL_UNLOCKED::~CALL_UNLOCKED() {
  if (depth_ == 0) return;
  pthread_mutex_lock(&g_call_lock);
  t_depth = depth_;
  set_last_status(last_status_);
}

}  // namespace revaro
