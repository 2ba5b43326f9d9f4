// The codec front end: the library-wide work buffer and the two block
// functions of the compressed layer.
#include <cstdint>

#include "base/memory.h"
#include "codec/codec.h"
#include "codec/stream.h"

namespace revaro {

namespace {

// Sizes tried for the work buffer: from the largest down in steps, staying
// above the smallest work area the compressor accepts.
constexpr unsigned WORK_STEP = 1024;

// Inputs below this use only the smallest work area (4 slots per bucket).
constexpr unsigned SMALL_BLOCK = 4096;

constexpr int16_t BLOCK_E_CODEC = -1;
constexpr int16_t BLOCK_E_NO_BUFFER = -2;

void* g_work = nullptr;
uint16_t g_work_size = 0;

}  // namespace

int16_t get_work_buffer() {
  if (g_work != nullptr) return 0;
  for (unsigned size = CODEC_MAX_WORK; size >= CODEC_MIN_WORK; size -= WORK_STEP) {
    void* block = mem_alloc(static_cast<uint16_t>(size));
    if (block != nullptr) {
      g_work = block;
      g_work_size = static_cast<uint16_t>(size);
      return 0;
    }
  }
  return -1;
}

uint16_t work_buffer_size() { return g_work != nullptr ? g_work_size : 0; }

void release_work_buffer() {
  if (g_work != nullptr) mem_free(g_work);
  g_work = nullptr;
  g_work_size = 0;
}

int16_t block_compress(void* out, const void* in, uint16_t length,
                       uint16_t capacity) {
  if (get_work_buffer() != 0) return BLOCK_E_NO_BUFFER;
  const uint16_t work_size = length < SMALL_BLOCK ? CODEC_MIN_WORK : g_work_size;
  const int16_t r =
      codec_compress(CODEC_METHOD, out, capacity, in, length, g_work, work_size);
  if (static_cast<uint16_t>(r) > length) return BLOCK_E_CODEC;
  return r;
}

int16_t block_decompress(void* out, const void* in, uint16_t length,
                         uint16_t capacity) {
  if (get_work_buffer() != 0) return BLOCK_E_NO_BUFFER;
  const int16_t r =
      codec_decompress(out, capacity, in, length, g_work, CODEC_DECODE_WORK);
  if (static_cast<uint16_t>(r) > capacity) return BLOCK_E_CODEC;
  return r;
}

}  // namespace revaro
