// Memory hooks for tests: count live allocations and fail chosen ones.
#ifndef REVARO_TESTS_SUPPORT_TEST_MEMORY_H
#define REVARO_TESTS_SUPPORT_TEST_MEMORY_H

#include <cstdint>

namespace revaro::test {

// While an instance lives, the library's memory hooks count every block and
// can fail chosen allocation calls (alloc, realloc and alloc_wide alike). Only one
// instance may live at a time; the destructor restores the heap hooks.
// Blocks are counted per instance: a block that library-wide state kept from
// an earlier instance is released normally and does not count. The hooks
// may be called from any number of threads at once; the settings below are
// made while no other thread allocates.
class CountingMemory {
 public:
  CountingMemory();
  ~CountingMemory();
  CountingMemory(const CountingMemory&) = delete;
  CountingMemory& operator=(const CountingMemory&) = delete;

  // Blocks allocated and not yet released.
  long live() const;
  // Bytes in the live blocks.
  long live_bytes() const;
  // Allocation calls (alloc, realloc, alloc_wide) made so far, failed ones
  // included.
  long calls() const;
  // Makes the nth allocation call from now fail (1 is the next); 0 disarms.
  void fail_nth(long n);
  // Makes every allocation call from the nth from now on fail; 0 disarms.
  void fail_from(long n);
  // Makes every allocation of more than size bytes fail; 0 disarms.
  void fail_above(uint16_t size);
  // Replaces the low-memory hook (null: the one that gives up).
  void set_low_memory(int16_t (*hook)());
};

}  // namespace revaro::test

#endif
