/*
 * Serves allocations from the C heap through hooks that count them, record them and fail those a
 * test has chosen. Each allocating hook takes the lock, lets should_fail number the call, and on
 * success records the block's size and the current generation in blocks(); counting_free removes
 * the record. The constructor starts a new generation with cleared settings before it installs the
 * hooks, so live() and live_bytes() see only blocks allocated or resized since then.
 */
#include "support/test_memory.h"

#include <cstdlib>
#include <map>
#include <mutex>

#include "base/memory.h"

namespace revaro::test {

namespace {

struct Block {
  size_t size;
  long generation;
};

// Every block the counting hooks handed out and that is not yet released,
// across instances.
std::map<void*, Block>& blocks() {
  static std::map<void*, Block> all;
  return all;
}

struct State {
  long generation = 0;
  long calls = 0;
  long fail_nth = 0;   // absolute call number that fails, 0 none
  long fail_from = 0;  // absolute call number from which all fail, 0 none
  uint16_t fail_above = 0;
  int16_t (*low_memory)() = nullptr;
};

State g_state;
long g_generation = 0;
// The hooks may be called from several threads at once; the low-memory hook
// is called without it.
std::mutex g_lock;

// The caller holds g_lock. Failed calls are numbered too, so an armed fail_nth hits exactly one
// call. The size limit is exclusive: with fail_above at 100, a request for 100 bytes passes and
// one for 101 fails.
bool should_fail(size_t size) {
  const long call = ++g_state.calls;
  if (g_state.fail_nth != 0 && call == g_state.fail_nth) return true;
  if (g_state.fail_from != 0 && call >= g_state.fail_from) return true;
  if (g_state.fail_above != 0 && size > g_state.fail_above) return true;
  return false;
}

void* counting_alloc(uint16_t size) {
  const std::lock_guard<std::mutex> held(g_lock);
  if (should_fail(size)) return nullptr;
  // malloc(0) may return null, which would read as a failure; the record still says 0 bytes.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) return nullptr;
  blocks()[block] = Block{size, g_state.generation};
  return block;
}

void counting_free(void* block) {
  const std::lock_guard<std::mutex> held(g_lock);
  blocks().erase(block);
  std::free(block);
}

void* counting_realloc(void* block, uint16_t size) {
  const std::lock_guard<std::mutex> held(g_lock);
  if (should_fail(size)) return nullptr;
  void* moved = std::realloc(block, size == 0 ? 1 : size);
  // A failed realloc leaves the old block valid, so its record stays.
  if (moved == nullptr) return nullptr;
  // Erased before the insert because realloc may return the same address; the other order would
  // lose the new record.
  blocks().erase(block);
  blocks()[moved] = Block{size, g_state.generation};
  return moved;
}

void* counting_alloc_wide(size_t size) {
  const std::lock_guard<std::mutex> held(g_lock);
  if (should_fail(size)) return nullptr;
  void* block = std::malloc(size);
  if (block == nullptr) return nullptr;
  blocks()[block] = Block{size, g_state.generation};
  return block;
}

int16_t counting_low_memory() {
  return g_state.low_memory != nullptr ? g_state.low_memory() : 0;
}

}  // namespace

CountingMemory::CountingMemory() {
  g_state = State{};
  // The counter lives outside State so that the reset above does not restart it.
  g_state.generation = ++g_generation;
  set_mem_hooks(MEM_HOOKS{counting_alloc, counting_free, counting_realloc,
                          counting_low_memory, counting_alloc_wide});
}

CountingMemory::~CountingMemory() { set_mem_hooks(default_mem_hooks()); }

long CountingMemory::live() const {
  const std::lock_guard<std::mutex> held(g_lock);
  long n = 0;
  for (const auto& [block, info] : blocks()) {
    if (info.generation == g_state.generation) ++n;
  }
  return n;
}

long CountingMemory::live_bytes() const {
  const std::lock_guard<std::mutex> held(g_lock);
  long n = 0;
  for (const auto& [block, info] : blocks()) {
    if (info.generation == g_state.generation) n += static_cast<long>(info.size);
  }
  return n;
}

long CountingMemory::calls() const { return g_state.calls; }
void CountingMemory::fail_nth(long n) {
  // After 5 calls, n = 1 stores 6, the number the next call gets.
  g_state.fail_nth = n == 0 ? 0 : g_state.calls + n;
}
void CountingMemory::fail_from(long n) {
  g_state.fail_from = n == 0 ? 0 : g_state.calls + n;
}
void CountingMemory::fail_above(uint16_t size) { g_state.fail_above = size; }
void CountingMemory::set_low_memory(int16_t (*hook)()) {
  g_state.low_memory = hook;
}

}  // namespace revaro::test
