// The codec front end: the library's work areas and the two block
// functions of the compressed layer.
#include <pthread.h>

#include <cstdint>

#include "base/memory.h"
#include "codec/codec.h"
#include "codec/stream.h"

namespace revaro {

namespace {

// Sizes tried for a work area: from the largest down in steps, staying above
// the smallest work area the compressor accepts.
constexpr unsigned WORK_STEP = 1024;

constexpr int16_t BLOCK_E_CODEC = -1;
constexpr int16_t BLOCK_E_NO_BUFFER = -2;

// Work areas kept for any thread at most, beside the one each thread keeps
// for itself.
constexpr uint16_t KEPT_AREAS = 8;

struct WORK_AREA {
  void* block;    // null when there is none
  uint16_t size;  // bytes of block
};

// The areas no thread holds, the last one given first.
pthread_mutex_t g_kept_lock = PTHREAD_MUTEX_INITIALIZER;
WORK_AREA g_kept[KEPT_AREAS];
uint16_t g_kept_count = 0;

// The area this thread keeps for its next block call, so that its calls
// share no memory with other threads'; given to the others when it ends.
thread_local WORK_AREA t_area = {nullptr, 0};

// Holds g_kept_lock from its construction to its destruction.
struct KEPT_HELD {
  KEPT_HELD() { pthread_mutex_lock(&g_kept_lock); }
  ~KEPT_HELD() { pthread_mutex_unlock(&g_kept_lock); }
  KEPT_HELD(const KEPT_HELD&) = delete;
  KEPT_HELD& operator=(const KEPT_HELD&) = delete;
};

// Keeps area for any thread, or releases it when enough are kept.
void keep(WORK_AREA area) {
  {
    const KEPT_HELD held;
    if (g_kept_count < KEPT_AREAS) {
      g_kept[g_kept_count++] = area;
      return;
    }
  }
  mem_free(area.block);
}

// Tells a thread's end to hand its area over (through the destructor of a
// key that the thread sets once it keeps an area); made at the first need.
pthread_once_t g_end_once = PTHREAD_ONCE_INIT;
pthread_key_t g_end_key;
bool g_end_ready = false;

void at_thread_end(void*) {
  if (t_area.block != nullptr) keep(t_area);
  t_area = WORK_AREA{nullptr, 0};
}

void make_end_key() {
  g_end_ready = pthread_key_create(&g_end_key, at_thread_end) == 0;
}

// Whether this thread may keep an area: its end will hand it over.
bool thread_may_keep() {
  pthread_once(&g_end_once, make_end_key);
  if (!g_end_ready) return false;
  if (pthread_getspecific(g_end_key) != nullptr) return true;
  return pthread_setspecific(g_end_key, &g_end_once) == 0;
}

// An area of the largest size that can be had, or {null, 0}.
WORK_AREA allocate_area() {
  for (unsigned size = CODEC_MAX_WORK; size >= CODEC_MIN_WORK; size -= WORK_STEP) {
    void* block = mem_alloc(static_cast<uint16_t>(size));
    if (block != nullptr) return WORK_AREA{block, static_cast<uint16_t>(size)};
  }
  return WORK_AREA{nullptr, 0};
}

// This thread's area, a kept one, or a new one; {null, 0} when none could
// be had. The caller has it alone until it gives it back.
WORK_AREA take_area() {
  if (t_area.block != nullptr) {
    const WORK_AREA area = t_area;
    t_area = WORK_AREA{nullptr, 0};
    return area;
  }
  {
    const KEPT_HELD held;
    if (g_kept_count > 0) return g_kept[--g_kept_count];
  }
  return allocate_area();
}

// Keeps area for this thread's next call, or for any thread's.
void give_back(WORK_AREA area) {
  if (t_area.block == nullptr && thread_may_keep()) {
    t_area = area;
    return;
  }
  keep(area);
}

}  // namespace

int16_t get_work_buffer() {
  if (t_area.block != nullptr) return 0;
  {
    const KEPT_HELD held;
    if (g_kept_count > 0) return 0;
  }
  const WORK_AREA area = allocate_area();
  if (area.block == nullptr) return -1;
  give_back(area);
  return 0;
}

uint16_t work_buffer_size() {
  if (t_area.block != nullptr) return t_area.size;
  const KEPT_HELD held;
  return g_kept_count > 0 ? g_kept[g_kept_count - 1].size : 0;
}

void release_work_buffer() {
  if (t_area.block != nullptr) mem_free(t_area.block);
  t_area = WORK_AREA{nullptr, 0};
  for (;;) {
    WORK_AREA area;
    {
      const KEPT_HELD held;
      if (g_kept_count == 0) return;
      area = g_kept[--g_kept_count];
    }
    mem_free(area.block);
  }
}

int16_t block_compress(void* out, const void* in, uint16_t length,
                       uint16_t capacity) {
  const WORK_AREA area = take_area();
  if (area.block == nullptr) return BLOCK_E_NO_BUFFER;
  const uint16_t work_size = codec_block_work(length, area.size);
  const int16_t r = codec_compress(CODEC_METHOD, out, capacity, in, length,
                                   area.block, work_size);
  give_back(area);
  if (static_cast<uint16_t>(r) > length) return BLOCK_E_CODEC;
  return r;
}

int16_t block_decompress(void* out, const void* in, uint16_t length,
                         uint16_t capacity) {
  const WORK_AREA area = take_area();
  if (area.block == nullptr) return BLOCK_E_NO_BUFFER;
  const int16_t r = codec_decompress(out, capacity, in, length, area.block,
                                     CODEC_DECODE_WORK);
  give_back(area);
  if (static_cast<uint16_t>(r) > capacity) return BLOCK_E_CODEC;
  return r;
}

}  // namespace revaro
