#include "platform/positioned_io.h"

#include <unistd.h>

#include <cerrno>

namespace revaro {

int32_t file_read_at(int32_t fd, void* buffer, uint32_t count,
                     int64_t offset) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    const ssize_t got = ::pread(fd, bytes + done, count - done,
                                static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<uint32_t>(got);
  }
  return static_cast<int32_t>(done);
}

int32_t file_write_at(int32_t fd, const void* buffer, uint32_t count,
                      int64_t offset) {
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    const ssize_t put = ::pwrite(fd, bytes + done, count - done,
                                 static_cast<off_t>(offset + done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return -1;
    done += static_cast<uint32_t>(put);
  }
  return static_cast<int32_t>(done);
}

}  // namespace revaro
