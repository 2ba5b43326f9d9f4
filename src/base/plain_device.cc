#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "base/device.h"

namespace revaro {

namespace {

int open_flags(uint16_t mode) {
  int flags = O_CLOEXEC;
  flags |= (mode & MODE_READ_WRITE) != 0 ? O_RDWR : O_RDONLY;
  if ((mode & MODE_CREATE) != 0) flags |= O_CREAT;
  if ((mode & MODE_TRUNCATE) != 0) flags |= O_TRUNC;
  return flags;
}

mode_t open_permission(uint16_t permission) {
  mode_t bits = 0;
  if ((permission & PERM_READABLE) != 0) bits |= 0444;
  if ((permission & PERM_WRITABLE) != 0) bits |= 0222;
  return bits;
}

int whence_of(int16_t origin) {
  switch (origin) {
    case DEVICE_SEEK_SET:
      return SEEK_SET;
    case DEVICE_SEEK_CUR:
      return SEEK_CUR;
    case DEVICE_SEEK_END:
      return SEEK_END;
    default:
      return -1;
  }
}

}  // namespace

int16_t plain_open(const char* path, uint16_t mode, uint16_t permission) {
  int fd;
  do {
    fd = ::open(path, open_flags(mode), open_permission(permission));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  if (fd > INT16_MAX) {
    ::close(fd);
    return -1;
  }
  return static_cast<int16_t>(fd);
}

int16_t plain_close(int16_t handle) {
  return ::close(handle) == 0 ? 0 : -1;
}

int32_t plain_seek(int16_t handle, int32_t offset, int16_t origin) {
  const int whence = whence_of(origin);
  if (whence < 0) return -1;
  const off_t position = ::lseek(handle, offset, whence);
  if (position < 0 || position > INT32_MAX) return -1;
  return static_cast<int32_t>(position);
}

int32_t plain_tell(int16_t handle) {
  return plain_seek(handle, 0, DEVICE_SEEK_CUR);
}

uint16_t plain_read(int16_t handle, void* buffer, uint16_t count) {
  ssize_t got;
  do {
    got = ::read(handle, buffer, count);
  } while (got < 0 && errno == EINTR);
  return got < 0 ? DEVICE_IO_FAILED : static_cast<uint16_t>(got);
}

uint16_t plain_write(int16_t handle, const void* buffer, uint16_t count) {
  ssize_t put;
  do {
    put = ::write(handle, buffer, count);
  } while (put < 0 && errno == EINTR);
  return put < 0 ? DEVICE_IO_FAILED : static_cast<uint16_t>(put);
}

int16_t plain_truncate(int16_t handle, int32_t length) {
  if (length < 0) return -1;
  int result;
  do {
    result = ::ftruncate(handle, length);
  } while (result != 0 && errno == EINTR);
  return result == 0 ? 0 : -1;
}

const DEVICE_OPS PLAIN_DEVICE = {plain_open, plain_close, plain_seek,
                                 plain_tell, plain_read,  plain_write,
                                 nullptr,    plain_truncate};

}  // namespace revaro
