// The built-in buffer-pool allocator.
#include <cstddef>

#include "cache/lru_file.h"
#include "base/memory.h"

namespace revaro {

namespace {

// Buffers start on a cache-line boundary: a copy between a buffer and a page
// of the system's file cache is much slower when the two lie a few bytes
// apart within their pages. Each chunk is allocated this much longer, and
// the byte before its aligned start holds how far that start was moved.
constexpr uintptr_t CHUNK_ALIGN = 64;

// Allocates bytes of chunk aligned to CHUNK_ALIGN, or null.
uint8_t* chunk_alloc(uint32_t bytes) {
  auto* raw = static_cast<uint8_t*>(
      mem_alloc(static_cast<uint16_t>(bytes + CHUNK_ALIGN)));
  if (raw == nullptr) return nullptr;
  const auto shift = static_cast<uint8_t>(
      CHUNK_ALIGN - reinterpret_cast<uintptr_t>(raw) % CHUNK_ALIGN);
  uint8_t* chunk = raw + shift;
  chunk[-1] = shift;
  return chunk;
}

void chunk_free(uint8_t* chunk) { mem_free(chunk - chunk[-1]); }

// Creates a pool of count buffers of block_size bytes, storing it through
// out before anything else is allocated.
BUF_POOL* pool_create(uint16_t count, uint16_t block_size, BUF_POOL** out) {
  auto* pool = static_cast<BUF_POOL*>(mem_alloc(sizeof(BUF_POOL)));
  *out = pool;
  if (pool == nullptr) return nullptr;
  pool->chunks = nullptr;
  pool->chunk_count = 0;
  pool->chunk_shift = 0;
  pool->chunk_mask = 0;
  pool->block_shift = 0;

  const uint32_t total = static_cast<uint32_t>(count) * block_size;
  const uint32_t remainder = total % POOL_CHUNK_BYTES;
  const uint32_t chunk_count = total / POOL_CHUNK_BYTES + (remainder != 0);
  const size_t array_bytes = chunk_count * sizeof(uint8_t*);
  if (chunk_count == 0 || array_bytes > UINT16_MAX) return nullptr;
  auto** chunks =
      static_cast<uint8_t**>(mem_alloc(static_cast<uint16_t>(array_bytes)));
  if (chunks == nullptr) return nullptr;
  for (uint32_t i = 0; i < chunk_count; ++i) chunks[i] = nullptr;
  pool->chunks = chunks;
  pool->chunk_count = static_cast<uint16_t>(chunk_count);

  for (uint32_t i = chunk_count; i-- > 0;) {
    const uint32_t bytes =
        (i == chunk_count - 1 && remainder != 0) ? remainder : POOL_CHUNK_BYTES;
    chunks[i] = chunk_alloc(bytes);
    if (chunks[i] == nullptr) return nullptr;
  }

  // total > 0, so block_size > 0 here.
  const SIZE_ROW* per_chunk = lru_size_row(POOL_CHUNK_BYTES / block_size);
  if (per_chunk == nullptr) return nullptr;
  pool->chunk_shift = per_chunk->shift;
  pool->chunk_mask = static_cast<uint16_t>(per_chunk->size - 1);
  const SIZE_ROW* block = lru_size_row(block_size);
  if (block == nullptr) return nullptr;
  pool->block_shift = block->shift;
  return pool;
}

void pool_destroy(BUF_POOL* pool) {
  if (pool == nullptr) return;
  if (pool->chunks != nullptr) {
    for (uint16_t i = 0; i < pool->chunk_count; ++i) {
      if (pool->chunks[i] != nullptr) chunk_free(pool->chunks[i]);
    }
    mem_free(pool->chunks);
  }
  mem_free(pool);
}

uint8_t* pool_address(uint16_t buffer, const BUF_POOL* pool) {
  const uint16_t chunk = buffer >> pool->chunk_shift;
  if (chunk >= pool->chunk_count) return nullptr;
  uint8_t* base = pool->chunks[chunk];
  if (base == nullptr) return nullptr;
  return base +
         (static_cast<uint32_t>(buffer & pool->chunk_mask) << pool->block_shift);
}

}  // namespace

void* pool_op(int16_t operation, uint16_t number, uint16_t block_size,
              void* pointer) {
  switch (operation) {
    case POOL_ADDRESS:
      return pool_address(number, static_cast<const BUF_POOL*>(pointer));
    case POOL_CREATE:
      return pool_create(number, block_size, static_cast<BUF_POOL**>(pointer));
    case POOL_DESTROY:
      pool_destroy(static_cast<BUF_POOL*>(pointer));
      return nullptr;
    default:
      return nullptr;
  }
}

}  // namespace revaro
