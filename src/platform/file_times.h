// A file's access and modification times, kept to the nanosecond.
#ifndef REVARO_PLATFORM_FILE_TIMES_H
#define REVARO_PLATFORM_FILE_TIMES_H

#include <cstdint>
#include <ctime>

namespace revaro {

struct FILE_TIMES {
  timespec access;
  timespec modify;
};

// Reads the times of the open file; 0, or -1.
int16_t file_times_read(int32_t fd, FILE_TIMES* times);

// Gives the open file exactly these times; 0, or -1.
int16_t file_times_write(int32_t fd, const FILE_TIMES& times);

}  // namespace revaro

#endif
