// How far an open file can grow.
#ifndef REVARO_API_ENTRY_CAPACITY_H
#define REVARO_API_ENTRY_CAPACITY_H

#include <cstdint>

namespace revaro {

// The largest logical length the file of an open handle can reach: that
// of its compressed file, else 2^31 - 1. Fixed while the handle is open.
int32_t entry_capacity(int16_t handle);

// The same without the 32-bit bound: a plain file's is what its device
// takes, a format-2 file's what its most blocks hold.
int64_t entry_capacity64(int16_t handle);

}  // namespace revaro

#endif
