#include "base/slots.h"

#include <cstddef>

namespace revaro {

namespace {

// The array is one allocation with a 16-bit size, which bounds the number of
// entries more tightly than SLOT_LIMIT where pointers are 8 bytes wide.
constexpr size_t MAX_ARRAY_BYTES = 0xFFFF;

}  // namespace

int16_t slot_count(SLOT_TABLE table) {
  if (table == nullptr) return 0;
  int16_t n = 0;
  while (table[n] != static_cast<void*>(table)) ++n;
  return n;
}

void* slot_record(SLOT_TABLE table, int16_t handle) {
  if (handle < 0 || handle >= slot_count(table)) return nullptr;
  return table[handle];
}

void slot_release(SLOT_TABLE table, int16_t handle, SLOT_FREE release) {
  void* record = slot_record(table, handle);
  if (record == nullptr) return;
  release(record);
  table[handle] = nullptr;
}

int16_t slot_acquire(SLOT_TABLE* table, int16_t request, uint16_t record_size,
                     SLOT_ALLOC alloc, SLOT_FREE release) {
  (void)request;  // SLOT_ANY is the only request
  SLOT_TABLE slots = *table;
  const int16_t n = slot_count(slots);
  int16_t s = 0;
  while (s < n && slots[s] != nullptr) ++s;
  if (s >= SLOT_LIMIT) return -1;
  if (s == n) {
    const size_t entries = static_cast<size_t>(n) + 2;
    const size_t bytes = entries * sizeof(void*);
    if (bytes > MAX_ARRAY_BYTES) return -1;
    auto grown = static_cast<SLOT_TABLE>(alloc(static_cast<uint16_t>(bytes)));
    if (grown == nullptr) return -1;
    for (int16_t i = 0; i < n; ++i) grown[i] = slots[i];
    if (slots != nullptr) release(slots);
    grown[n] = nullptr;
    grown[n + 1] = static_cast<void*>(grown);
    *table = grown;
    slots = grown;
  }
  void* record = alloc(record_size);
  if (record == nullptr) return -1;
  slots[s] = record;
  return s;
}

}  // namespace revaro
