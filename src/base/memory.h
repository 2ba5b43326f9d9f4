// The replaceable memory hooks and the wrappers through which every layer
// allocates and releases its memory.
#ifndef REVARO_BASE_MEMORY_H
#define REVARO_BASE_MEMORY_H

#include <cstddef>
#include <cstdint>

namespace revaro {

// Three allocation slots, the low-memory hook and the slot for blocks past
// 65535 bytes. The hook returns non-zero when memory may have been freed and
// the allocation is to be tried again. Blocks of alloc_wide are released
// through free as well; a null alloc_wide refuses every such block.
struct MEM_HOOKS {
  void* (*alloc)(uint16_t size);
  void (*free)(void* block);
  void* (*realloc)(void* block, uint16_t size);
  int16_t (*low_memory)();
  void* (*alloc_wide)(size_t size);
};

// Returns the hooks now in use.
const MEM_HOOKS& mem_hooks();

// Replaces the hooks (tests install counting and failing ones here).
void set_mem_hooks(const MEM_HOOKS& hooks);

// Returns the run time's heap hooks the library starts with.
const MEM_HOOKS& default_mem_hooks();

// Allocates size bytes, consulting the low-memory hook after each failure;
// null when the hook gives up.
void* mem_alloc(uint16_t size);

// Allocates size bytes of any size (through alloc up to 65535, alloc_wide
// past it), consulting the low-memory hook after each failure; null when the
// hook gives up. Released with mem_free.
void* mem_alloc_wide(size_t size);

// Releases a block from mem_alloc; callers test for null first.
void mem_free(void* block);

// Resizes a block, keeping its contents up to the smaller size; null when
// the low-memory hook gives up (the old block is then unchanged).
void* mem_realloc(void* block, uint16_t size);

// Allocates count * size zero bytes; the product is taken in 16-bit
// unsigned arithmetic and wraps above 65535, and exactly that many bytes are
// allocated and cleared.
void* mem_calloc(uint16_t count, uint16_t size);

}  // namespace revaro

#endif
