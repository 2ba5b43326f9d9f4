#include "platform/positioned_io.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include "platform/failure_cause.h"

namespace revaro {

namespace {

// Repeats step(done), which moves bytes from byte done of count on and
// returns how many (0 at the end of the file, negative on failure with
// errno set), until all count bytes have moved; an interrupted step is
// repeated. reading: the end of the file ends early, else it is a failure.
// The bytes moved, or -1.
template <typename STEP>
int32_t move_all(uint32_t count, bool reading, STEP step) {
  uint32_t done = 0;
  while (done < count) {
    const ssize_t moved = step(done);
    if (moved < 0 && errno == EINTR) continue;
    if (moved < 0) cause_note_errno();
    if (moved < 0 || (moved == 0 && !reading)) return -1;
    if (moved == 0) break;
    done += static_cast<uint32_t>(moved);
  }
  return static_cast<int32_t>(done);
}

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

int32_t file_read_at(int32_t fd, void* buffer, uint32_t count,
                     int64_t offset) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  return move_all(count, true, [&](uint32_t done) {
    return ::pread(fd, bytes + done, count - done,
                   static_cast<off_t>(offset + done));
  });
}

int32_t file_write_at(int32_t fd, const void* buffer, uint32_t count,
                      int64_t offset) {
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  return move_all(count, false, [&](uint32_t done) {
    return ::pwrite(fd, bytes + done, count - done,
                    static_cast<off_t>(offset + done));
  });
}

int32_t file_read_two(int32_t fd, void* first, uint32_t first_count,
                      void* second, uint32_t second_count, int64_t offset) {
  return move_all(first_count + second_count, true, [&](uint32_t done) {
    iovec v[2];
    const int n = parts_from(v, first, first_count, second, second_count, done);
    return ::preadv(fd, v, n, static_cast<off_t>(offset + done));
  });
}

int32_t file_write_two(int32_t fd, const void* first, uint32_t first_count,
                       const void* second, uint32_t second_count,
                       int64_t offset) {
  return move_all(first_count + second_count, false, [&](uint32_t done) {
    iovec v[2];
    const int n = parts_from(v, first, first_count, second, second_count, done);
    return ::pwritev(fd, v, n, static_cast<off_t>(offset + done));
  });
}

}  // namespace revaro
