// Transfers at a given offset that leave the descriptor's position alone.
#ifndef REVARO_PLATFORM_POSITIONED_IO_H
#define REVARO_PLATFORM_POSITIONED_IO_H

#include <cstdint>

namespace revaro {

// Reads up to count bytes at offset; the number read (less only at the end
// of the file), or -1.
int32_t file_read_at(int32_t fd, void* buffer, uint32_t count, int64_t offset);

// Writes all count bytes at offset; count, or -1 (a short write that cannot
// go on is a failure).
int32_t file_write_at(int32_t fd, const void* buffer, uint32_t count,
                      int64_t offset);

// Reads up to first_count + second_count bytes at offset, the first
// first_count into first and the rest into second, in as few calls as the
// system allows; the number read (less only at the end of the file), or -1.
int32_t file_read_two(int32_t fd, void* first, uint32_t first_count,
                      void* second, uint32_t second_count, int64_t offset);

// Writes all of first and then all of second back to back at offset;
// first_count + second_count, or -1.
int32_t file_write_two(int32_t fd, const void* first, uint32_t first_count,
                       const void* second, uint32_t second_count,
                       int64_t offset);

}  // namespace revaro

#endif
