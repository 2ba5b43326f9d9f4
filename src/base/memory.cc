#include "base/memory.h"

#include <cstdlib>
#include <cstring>

namespace revaro {

namespace {

void* heap_alloc(uint16_t size) { return std::malloc(size); }
void heap_free(void* block) { std::free(block); }
void* heap_realloc(void* block, uint16_t size) {
  return std::realloc(block, size);
}
int16_t give_up() { return 0; }
void* heap_alloc_wide(size_t size) { return std::malloc(size); }

constexpr MEM_HOOKS HEAP_HOOKS = {heap_alloc, heap_free, heap_realloc,
                                  give_up, heap_alloc_wide};

constexpr size_t NARROW_LIMIT = UINT16_MAX;

MEM_HOOKS g_hooks = HEAP_HOOKS;

}  // namespace

const MEM_HOOKS& mem_hooks() { return g_hooks; }

void set_mem_hooks(const MEM_HOOKS& hooks) { g_hooks = hooks; }

const MEM_HOOKS& default_mem_hooks() { return HEAP_HOOKS; }

void* mem_alloc(uint16_t size) {
  for (;;) {
    void* block = g_hooks.alloc(size);
    if (block != nullptr) return block;
    if (g_hooks.low_memory() == 0) return nullptr;
  }
}

void* mem_alloc_wide(size_t size) {
  if (size <= NARROW_LIMIT) return mem_alloc(static_cast<uint16_t>(size));
  if (g_hooks.alloc_wide == nullptr) return nullptr;
  for (;;) {
    void* block = g_hooks.alloc_wide(size);
    if (block != nullptr) return block;
    if (g_hooks.low_memory() == 0) return nullptr;
  }
}

void mem_free(void* block) { g_hooks.free(block); }

void* mem_realloc(void* block, uint16_t size) {
  for (;;) {
    void* resized = g_hooks.realloc(block, size);
    if (resized != nullptr) return resized;
    if (g_hooks.low_memory() == 0) return nullptr;
  }
}

void* mem_calloc(uint16_t count, uint16_t size) {
  const uint16_t bytes = static_cast<uint16_t>(count * size);
  void* block = mem_alloc(bytes);
  if (block != nullptr) std::memset(block, 0, bytes);
  return block;
}

}  // namespace revaro
