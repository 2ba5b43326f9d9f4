/*
 * Owns one library handle and splits long transfers into calls the library accepts. Each transfer
 * seeks once, then relies on the handle's position moving along with the data. A negative handle_
 * means nothing is open, and the first status other than ZKW_OK ends a transfer and is returned.
 */
#include "revaro_handle.h"

#include <algorithm>

namespace revaro::sqlite {

ZKW_STATUS RevaroHandle::open(const char* path,
                              const REVARO_OPTIONS& options) {
  // If the old handle fails to close, its status is returned and the new path is not opened.
  const ZKW_STATUS closed = close();
  if (closed != ZKW_OK) return closed;
  int16_t handle = -1;
  const ZKW_STATUS status = revaro_open(&handle, path, &options);
  if (status != ZKW_OK) {
    // A failed open may still have handed out a handle; it is closed here, and the caller gets the
    // status of the open.
    if (handle >= 0) ZKW_CLOSE(handle);
    return status;
  }
  handle_ = handle;
  writable_ = (options.flags & (ZKW_FLAG_CREATE | ZKW_FLAG_WRITE)) != 0;
  return ZKW_OK;
}

ZKW_STATUS RevaroHandle::close() {
  if (handle_ < 0) return ZKW_OK;
  const ZKW_STATUS status = ZKW_CLOSE(handle_);
  // The handle is forgotten even when closing failed, so the destructor does not close the same
  // number twice.
  handle_ = -1;
  writable_ = false;
  return status;
}

ZKW_STATUS RevaroHandle::read(std::span<std::byte> out, int32_t offset,
                              int64_t* done) {
  *done = 0;
  ZKW_STATUS status = ZKW_SEEK(handle_, offset, ZKW_SEEK_SET, nullptr);
  while (status == ZKW_OK && !out.empty()) {
    const auto count = static_cast<int32_t>(
        std::min<size_t>(out.size(), ZKW_MAX_TRANSFER));
    int32_t moved = 0;
    status = ZKW_READ(handle_, out.data(), count, &moved);
    // Moving nothing with ZKW_OK means the end was reached: the status stays good and only *done
    // shows the short read.
    if (status != ZKW_OK || moved == 0) break;
    *done += moved;
    out = out.subspan(static_cast<size_t>(moved));
  }
  return status;
}

ZKW_STATUS RevaroHandle::write(std::span<const std::byte> in, int32_t offset) {
  ZKW_STATUS status = ZKW_SEEK(handle_, offset, ZKW_SEEK_SET, nullptr);
  while (status == ZKW_OK && !in.empty()) {
    const auto count = static_cast<int32_t>(
        std::min<size_t>(in.size(), ZKW_MAX_TRANSFER));
    int32_t moved = 0;
    status = ZKW_WRITE(handle_, in.data(), count, &moved);
    // A short write becomes an error, which ends the loop, so stepping on by count never skips
    // unwritten bytes unnoticed.
    if (status == ZKW_OK && moved != count) status = ZKW_E_WRITE;
    in = in.subspan(static_cast<size_t>(count));
  }
  return status;
}

ZKW_STATUS RevaroHandle::length(int32_t* length) {
  return ZKW_LENGTH(handle_, length);
}

ZKW_STATUS RevaroHandle::capacity(int32_t* capacity) {
  return revaro_capacity(handle_, capacity);
}

ZKW_STATUS RevaroHandle::flush() { return ZKW_FLUSH(handle_); }

ZKW_STATUS RevaroHandle::truncate(int32_t length) {
  return revaro_truncate(handle_, length);
}

}  // namespace revaro::sqlite
