/*
 * Copies a file's access and modification times out through fstat and back through futimens, which
 * takes the access time first.
 */
#include "platform/file_times.h"

#include <sys/stat.h>

namespace revaro {

int16_t file_times_read(int32_t fd, FILE_TIMES* times) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return -1;
  times->access = st.st_atim;
  times->modify = st.st_mtim;
  return 0;
}

int16_t file_times_write(int32_t fd, const FILE_TIMES& times) {
  const timespec both[2] = {times.access, times.modify};
  return ::futimens(fd, both) == 0 ? 0 : -1;
}

}  // namespace revaro
