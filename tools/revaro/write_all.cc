/*
 * Repeats write, moving past the bytes each call accepted, until none remain.
 */
#include "write_all.h"

#include <unistd.h>

#include <cerrno>

namespace revaro::cli {

bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0) {
      // An interrupted call wrote nothing, so the same range is tried again.
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace revaro::cli
