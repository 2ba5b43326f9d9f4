// Each thread's work areas of the block codecs, one per codec, kept from a
// thread's first call of a codec to its end. Nothing is shared between
// threads: an area that a thread keeps is released when it ends.
#include <pthread.h>

#include "codec/block_codec.h"

namespace revaro {

namespace {

// This thread's areas, by codec id.
thread_local BC_WORK* t_work[BC_ID_LIMIT] = {};

void release_all() {
  for (BC_WORK*& work : t_work) {
    if (work == nullptr) continue;
    const BLOCK_CODEC* codec = block_codec_by_id(work->codec);
    if (codec != nullptr) codec->work_release(work);
    work = nullptr;
  }
}

// A thread's end releases its areas, through the destructor of a key that
// the thread sets once it keeps one; made at the first need.
pthread_once_t g_end_once = PTHREAD_ONCE_INIT;
pthread_key_t g_end_key;
bool g_end_ready = false;

void at_thread_end(void*) { release_all(); }

void make_end_key() {
  g_end_ready = pthread_key_create(&g_end_key, at_thread_end) == 0;
}

// Whether this thread's end will release what it keeps.
bool thread_may_keep() {
  pthread_once(&g_end_once, make_end_key);
  if (!g_end_ready) return false;
  if (pthread_getspecific(g_end_key) != nullptr) return true;
  return pthread_setspecific(g_end_key, &g_end_once) == 0;
}

}  // namespace

BC_WORK* block_codec_thread_work(const BLOCK_CODEC* codec) {
  if (codec == nullptr || codec->id >= BC_ID_LIMIT) return nullptr;
  BC_WORK*& kept = t_work[codec->id];
  if (kept != nullptr) return kept;
  if (!thread_may_keep()) return nullptr;
  kept = codec->work_create();
  return kept;
}

void block_codec_release_work() { release_all(); }

}  // namespace revaro
