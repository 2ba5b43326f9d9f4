// Handle slot tables: a growable array of pointers to a layer's per-handle
// records; a handle is the index of its slot.
#ifndef REVARO_BASE_SLOTS_H
#define REVARO_BASE_SLOTS_H

#include <cstdint>

namespace revaro {

// A layer's table: null until its first open, else the slot array. The
// array holds n slots (null when free) followed by an end marker entry that
// holds the array's own address.
using SLOT_TABLE = void**;

// The only request the library makes: the lowest-numbered free slot.
constexpr int16_t SLOT_ANY = 15001;

// Slot numbers run from 0 up to, not including, this limit.
constexpr int16_t SLOT_LIMIT = 15000;

using SLOT_ALLOC = void* (*)(uint16_t size);
using SLOT_FREE = void (*)(void* block);

// Takes the lowest free slot of *table (growing the array by exactly one
// slot when every slot is in use) and stores a new, uncleared record of
// record_size bytes in it. Returns the slot number, or -1 when the table is
// full or an allocation failed (a failed record allocation leaves the slot
// free; a failed growth leaves the old array unchanged).
int16_t slot_acquire(SLOT_TABLE* table, int16_t request, uint16_t record_size,
                     SLOT_ALLOC alloc, SLOT_FREE release);

// Releases the record of handle through release and frees its slot; does
// nothing when the handle is not open.
void slot_release(SLOT_TABLE table, int16_t handle, SLOT_FREE release);

// Number of slots in the table (0 when it is empty).
int16_t slot_count(SLOT_TABLE table);

// The record of handle, or null when the handle is not open in the table.
void* slot_record(SLOT_TABLE table, int16_t handle);

}  // namespace revaro

#endif
