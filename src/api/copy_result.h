// The result file of a copy: what it takes over from the source, and, when
// a file is converted in place, how the finished temporary file replaces
// the source or is discarded.
#ifndef REVARO_API_COPY_RESULT_H
#define REVARO_API_COPY_RESULT_H

#include <cstdint>

#include "platform/direct_file.h"
#include "platform/file_times.h"

namespace revaro {

// No reservation: the result is a target named by the caller.
constexpr int32_t COPY_NO_RESERVATION = -1;

// What the result takes over from the source, and the source's identity.
struct COPY_STAMP {
  FILE_TIMES times;
  uint16_t permissions;
  FILE_ID id;
};

// Reads the stamp of source through a direct read-only open; 0, or -1.
int16_t copy_read_stamp(const char* source, COPY_STAMP* stamp);

// Whether name reaches the file the stamp was read from.
bool copy_same_file(const char* name, const COPY_STAMP& stamp);

// Gives the closed result file name the stamp's times. With a reservation
// (its descriptor) also the source's permission bits, after checking that
// name still reaches the reserved file, and makes it durable. ZKW_OK or
// ZKW_E_WRITE.
int16_t copy_stamp_result(const char* name, const COPY_STAMP& stamp,
                          int32_t reserved);

// Renames the temporary name over source in one step and makes the rename
// durable; the reservation is closed. ZKW_OK, or ZKW_E_WRITE with the
// temporary file removed and the source as it was.
int16_t copy_replace_source(const char* temporary, const char* source,
                            int32_t reserved);

// Removes the temporary name when it still reaches the reserved file, and
// closes the reservation.
void copy_discard(const char* temporary, int32_t reserved);

}  // namespace revaro

#endif
