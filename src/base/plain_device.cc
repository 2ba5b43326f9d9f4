/*
 * Fits the platform's direct_* file calls to the device interface. The handle is the platform's
 * descriptor itself, and no state is kept here, so the position lives with the descriptor. Each
 * call passes straight down, and what comes back is narrowed to the slot's width, with failures
 * turned into the value that slot promises.
 */
#include <cstdint>

#include "base/device.h"
#include "platform/direct_file.h"

namespace revaro {

namespace {

// The device's origins are the platform's.
static_assert(DEVICE_SEEK_SET == DIRECT_FROM_START &&
              DEVICE_SEEK_CUR == DIRECT_FROM_POSITION &&
              DEVICE_SEEK_END == DIRECT_FROM_END);

constexpr uint16_t READABLE_BITS = 0444;
constexpr uint16_t WRITABLE_BITS = 0222;

// Only regular files: a FIFO or a directory is refused, and a FIFO without
// a writer is refused at once instead of holding the open forever.
uint16_t open_how(uint16_t mode) {
  // MODE_UNTRANSLATED has no counterpart here and read-only is the absence of MODE_READ_WRITE.
  // MODE_CREATE_FILE (0x8302) thus sets all four DIRECT_* bits, MODE_OPEN_READ only the first.
  uint16_t how = DIRECT_REGULAR_ONLY;
  if ((mode & MODE_READ_WRITE) != 0) how |= DIRECT_READ_WRITE;
  if ((mode & MODE_CREATE) != 0) how |= DIRECT_CREATE;
  if ((mode & MODE_TRUNCATE) != 0) how |= DIRECT_TRUNCATE;
  return how;
}

uint16_t open_permission(uint16_t permission) {
  // PERM_CREATE_FILE gives 0444 | 0222 = 0666.
  uint16_t bits = 0;
  if ((permission & PERM_READABLE) != 0) bits |= READABLE_BITS;
  if ((permission & PERM_WRITABLE) != 0) bits |= WRITABLE_BITS;
  return bits;
}

}  // namespace

int16_t plain_open(const char* path, uint16_t mode, uint16_t permission) {
  const int32_t fd =
      direct_open(path, open_how(mode), open_permission(permission));
  if (fd == DIRECT_FAILED) return -1;
  // Handles are 16-bit: descriptor 32768 would turn into -32768. It is closed before failing,
  // since the caller gets no handle to close it with.
  if (fd > INT16_MAX) {
    direct_close(fd);
    return -1;
  }
  return static_cast<int16_t>(fd);
}

int16_t plain_close(int16_t handle) { return direct_close(handle); }

int32_t plain_seek(int16_t handle, int32_t offset, int16_t origin) {
  const int64_t position = direct_seek(handle, offset, origin);
  // 2^31 - 1 is the last position given; 2^31 yields -1 here, while plain_seek_wide returns it.
  // plain_tell shares this limit.
  if (position < 0 || position > INT32_MAX) return -1;
  return static_cast<int32_t>(position);
}

int32_t plain_tell(int16_t handle) {
  return plain_seek(handle, 0, DEVICE_SEEK_CUR);
}

uint16_t plain_read(int16_t handle, void* buffer, uint16_t count) {
  const int64_t got = direct_read(handle, buffer, count);
  return got < 0 ? DEVICE_IO_FAILED : static_cast<uint16_t>(got);
}

uint16_t plain_write(int16_t handle, const void* buffer, uint16_t count) {
  const int64_t put = direct_write(handle, buffer, count);
  // A short count is passed on as it is, with no second attempt, so callers compare it with what
  // they asked for.
  return put < 0 ? DEVICE_IO_FAILED : static_cast<uint16_t>(put);
}

int16_t plain_truncate(int16_t handle, int32_t length) {
  return direct_truncate(handle, length);
}

int64_t plain_seek_wide(int16_t handle, int64_t offset, int16_t origin) {
  const int64_t position = direct_seek(handle, offset, origin);
  return position < 0 ? -1 : position;
}

int64_t plain_read_wide(int16_t handle, void* buffer, uint32_t count) {
  const int64_t got = direct_read(handle, buffer, count);
  return got < 0 ? -1 : got;
}

int64_t plain_write_wide(int16_t handle, const void* buffer, uint32_t count) {
  const int64_t put = direct_write(handle, buffer, count);
  return put < 0 ? -1 : put;
}

int16_t plain_truncate_wide(int16_t handle, int64_t length) {
  return direct_truncate(handle, length);
}

// Members not named keep the defaults from DEVICE_OPS: no two-part calls, savepoints or sharing,
// and both bypass flags false. The extern declaration in device.h gives this const object external
// linkage.
const DEVICE_OPS PLAIN_DEVICE = {
    .open = plain_open,
    .close = plain_close,
    .seek = plain_seek,
    .tell = plain_tell,
    .read = plain_read,
    .write = plain_write,
    .flush = nullptr,
    .truncate = plain_truncate,
    .seek_wide = plain_seek_wide,
    .read_wide = plain_read_wide,
    .write_wide = plain_write_wide,
    .truncate_wide = plain_truncate_wide,
};

}  // namespace revaro
