/*
 * Wraps a library handle whose single position is shared by reads and writes, so both seek before
 * they transfer. A negative handle_ means nothing is open; open() and close() keep that state, and
 * the other calls pass the handle on unchecked.
 */
#include "revaro_handle.h"

namespace revaro::sqlite {

ZKW_STATUS RevaroHandle::open(const char* path,
                              const REVARO_OPTIONS& options) {
  // A failure to close the old file is returned here, and the new path is then not opened.
  const ZKW_STATUS closed = close();
  if (closed != ZKW_OK) return closed;
  int16_t handle = -1;
  const ZKW_STATUS status = revaro_open(&handle, path, &options);
  if (status != ZKW_OK) {
    // A failed open may still have given out a handle, which would otherwise leak.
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
  // Forgotten even when the close failed, so the destructor does not close the number again.
  handle_ = -1;
  writable_ = false;
  return status;
}

ZKW_STATUS RevaroHandle::read(std::span<std::byte> out, int64_t offset,
                              int64_t* done) {
  *done = 0;
  ZKW_STATUS status = revaro_seek64(handle_, offset, ZKW_SEEK_SET, nullptr);
  while (status == ZKW_OK && !out.empty()) {
    size_t moved = 0;
    status = revaro_read64(handle_, out.data(), out.size(), &moved);
    // A read that moves nothing ends the loop with ZKW_OK: if 100 bytes are asked for and calls
    // move 60, then 0, *done is 60.
    if (status != ZKW_OK || moved == 0) break;
    *done += static_cast<int64_t>(moved);
    out = out.subspan(moved);
  }
  return status;
}

ZKW_STATUS RevaroHandle::write(std::span<const std::byte> in, int64_t offset) {
  const ZKW_STATUS status =
      revaro_seek64(handle_, offset, ZKW_SEEK_SET, nullptr);
  if (status != ZKW_OK) return status;
  return revaro_write64(handle_, in.data(), in.size());
}

ZKW_STATUS RevaroHandle::length(int64_t* length) {
  return revaro_length64(handle_, length);
}

ZKW_STATUS RevaroHandle::capacity(int64_t* capacity) {
  return revaro_capacity64(handle_, capacity);
}

ZKW_STATUS RevaroHandle::flush() { return ZKW_FLUSH(handle_); }

ZKW_STATUS RevaroHandle::truncate(int64_t length) {
  return revaro_truncate64(handle_, length);
}

}  // namespace revaro::sqlite
