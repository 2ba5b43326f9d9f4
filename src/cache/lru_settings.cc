// The cache's library-wide state: settings, size table, pool hook and the
// handle table, and the sizing of a new handle from the settings.
#include "cache/lru.h"
#include "cache/lru_file.h"

namespace revaro {

namespace {

LRU_SETTINGS g_settings = {LRU_DEFAULT_BLOCK_SIZE, LRU_DEFAULT_CACHE_KB,
                           &PLAIN_DEVICE};
POOL_HOOK g_pool_hook = pool_op;
SLOT_TABLE g_slots = nullptr;

}  // namespace

const SIZE_ROW LRU_SIZE_TABLE[LRU_SIZE_ROWS] = {
    {15, 32768}, {14, 16384}, {13, 8192}, {12, 4096}, {11, 2048}, {10, 1024},
    {9, 512},    {8, 256},    {7, 128},   {6, 64},    {5, 32},    {4, 16},
    {3, 8},      {2, 4},      {1, 2},     {0, 0}};

LRU_SETTINGS& lru_settings() { return g_settings; }

POOL_HOOK& lru_pool_hook() { return g_pool_hook; }

SLOT_TABLE& lru_slots() { return g_slots; }

LRU_FILE* lru_record(int16_t handle) {
  return static_cast<LRU_FILE*>(slot_record(g_slots, handle));
}

bool lru_is_open(int16_t handle) { return lru_record(handle) != nullptr; }

const SIZE_ROW* lru_size_row(uint32_t size) {
  for (const SIZE_ROW* row = LRU_SIZE_TABLE; row->shift != 0; ++row) {
    if (row->size == size) return row;
  }
  return nullptr;
}

void lru_configure(uint16_t block_size, uint16_t cache_kb,
                   const DEVICE_OPS* device) {
  if (block_size != 0) g_settings.block_size = block_size;
  if (cache_kb != 0) g_settings.cache_kb = cache_kb;
  if (device != nullptr) g_settings.device = device;
}

int16_t lru_size_handle(LRU_FILE* file, uint16_t block_setting,
                        uint16_t cache_kb) {
  const SIZE_ROW* row = LRU_SIZE_TABLE;
  while (row->shift != 0 && row->size > block_setting) ++row;
  if (row->shift == 0 || cache_kb == 0) return LRU_NO_BLOCK_SIZE;
  file->block_size = row->size;
  file->block_shift = row->shift;
  file->block_mask = static_cast<uint16_t>(row->size - 1);
  // Capped before narrowing, so that a large quotient is never cut to a
  // small or zero count.
  uint32_t count = cache_kb * LRU_KB / row->size;
  if (count > LRU_MAX_BUFFERS) count = LRU_MAX_BUFFERS;
  file->buffer_count = static_cast<uint16_t>(count);
  return count == 0 ? LRU_NO_BUFFER : LRU_SIZED;
}

}  // namespace revaro
