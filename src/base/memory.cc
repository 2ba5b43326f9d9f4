/*
 * Keeps one process-wide set of memory hooks and routes allocations, resizes and releases through
 * it. An allocating wrapper calls its hook, and on null asks low_memory whether to try again,
 * looping until a block comes or the answer is 0. The set starts as the C heap's and can be
 * replaced while blocks are live.
 */
#include "base/memory.h"

#include <atomic>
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

// malloc serves both alloc slots, so one free releases blocks of either kind. give_up answers 0,
// which ends the retry loop at the first failure.
constexpr MEM_HOOKS HEAP_HOOKS = {heap_alloc, heap_free, heap_realloc,
                                  give_up, heap_alloc_wide};

constexpr size_t NARROW_LIMIT = UINT16_MAX;

MEM_HOOKS g_hooks = HEAP_HOOKS;

// The slots are read and set one by one, as atomic words: a thread's end
// may free what it kept (outside any call) while a call sets the hooks.
template <class SLOT>
SLOT slot(SLOT& hook) {
  return std::atomic_ref<SLOT>(hook).load(std::memory_order_relaxed);
}

template <class SLOT>
void set_slot(SLOT& hook, SLOT value) {
  // Relaxed order keeps each pointer whole but does not tie the five together: a thread reading
  // during a change may meet old and new hooks mixed.
  std::atomic_ref<SLOT>(hook).store(value, std::memory_order_relaxed);
}

}  // namespace

// The reference is to the live set, so a caller that means to restore the hooks later must copy
// them before set_mem_hooks.
const MEM_HOOKS& mem_hooks() { return g_hooks; }

void set_mem_hooks(const MEM_HOOKS& hooks) {
  set_slot(g_hooks.alloc, hooks.alloc);
  set_slot(g_hooks.free, hooks.free);
  set_slot(g_hooks.realloc, hooks.realloc);
  set_slot(g_hooks.low_memory, hooks.low_memory);
  set_slot(g_hooks.alloc_wide, hooks.alloc_wide);
}

const MEM_HOOKS& default_mem_hooks() { return HEAP_HOOKS; }

void* mem_alloc(uint16_t size) {
  for (;;) {
    void* block = slot(g_hooks.alloc)(size);
    if (block != nullptr) return block;
    if (slot(g_hooks.low_memory)() == 0) return nullptr;
  }
}

void* mem_alloc_wide(size_t size) {
  if (size <= NARROW_LIMIT) return mem_alloc(static_cast<uint16_t>(size));
  // Loaded once, so the pointer tested for null is the one called in each round.
  const auto alloc_wide = slot(g_hooks.alloc_wide);
  if (alloc_wide == nullptr) return nullptr;
  for (;;) {
    void* block = alloc_wide(size);
    if (block != nullptr) return block;
    if (slot(g_hooks.low_memory)() == 0) return nullptr;
  }
}

void mem_free(void* block) { slot(g_hooks.free)(block); }

void* mem_realloc(void* block, uint16_t size) {
  for (;;) {
    void* resized = slot(g_hooks.realloc)(block, size);
    if (resized != nullptr) return resized;
    if (slot(g_hooks.low_memory)() == 0) return nullptr;
  }
}

void* mem_calloc(uint16_t count, uint16_t size) {
  // The cast keeps the low 16 bits: 300 * 300 = 90000 becomes 24464, used for both the allocation
  // and the clearing.
  const uint16_t bytes = static_cast<uint16_t>(count * size);
  void* block = mem_alloc(bytes);
  if (block != nullptr) std::memset(block, 0, bytes);
  return block;
}

}  // namespace revaro
