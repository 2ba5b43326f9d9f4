#include "platform/positioned_io.h"

#include <sys/uio.h>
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

namespace {

// The vectors of the two parts from byte done of the whole on; their number.
int parts_from(iovec* v, const void* first, uint32_t first_count,
               const void* second, uint32_t second_count, uint32_t done) {
  int n = 0;
  if (done < first_count) {
    v[n++] = {const_cast<uint8_t*>(static_cast<const uint8_t*>(first)) + done,
              first_count - done};
    done = 0;
  } else {
    done -= first_count;
  }
  if (done < second_count) {
    v[n++] = {const_cast<uint8_t*>(static_cast<const uint8_t*>(second)) + done,
              second_count - done};
  }
  return n;
}

}  // namespace

int32_t file_read_two(int32_t fd, void* first, uint32_t first_count,
                      void* second, uint32_t second_count, int64_t offset) {
  const uint32_t count = first_count + second_count;
  uint32_t done = 0;
  while (done < count) {
    iovec v[2];
    const int n = parts_from(v, first, first_count, second, second_count, done);
    const ssize_t got = ::preadv(fd, v, n, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<uint32_t>(got);
  }
  return static_cast<int32_t>(done);
}

int32_t file_write_two(int32_t fd, const void* first, uint32_t first_count,
                       const void* second, uint32_t second_count,
                       int64_t offset) {
  const uint32_t count = first_count + second_count;
  uint32_t done = 0;
  while (done < count) {
    iovec v[2];
    const int n = parts_from(v, first, first_count, second, second_count, done);
    const ssize_t put = ::pwritev(fd, v, n, static_cast<off_t>(offset + done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return -1;
    done += static_cast<uint32_t>(put);
  }
  return static_cast<int32_t>(done);
}

}  // namespace revaro
