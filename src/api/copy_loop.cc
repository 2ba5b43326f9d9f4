#include "api/copy_loop.h"

#include "api/call_lock.h"
#include "cache/lru.h"
#include "compressed/cf2.h"
#include "platform/window.h"

namespace revaro {

namespace {

// A count as the progress record holds it: at most 2^31 - 1.
int32_t progress_count(int64_t count) {
  return count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count);
}

// The source's size on disk as the progress record holds it, of a file of
// length content bytes: a plain file past 32 bits, and a format-2 store
// past them whatever its content, count as 2^31 - 1.
int16_t progress_physical(int16_t source, int64_t length, int32_t* physical) {
  *physical = INT32_MAX;
  if (lru_device(source) == &CF2_DEVICE) {
    // The copy holds the process lock alone: the handle is its own.
    const int64_t wide = cf2_physical_length(lru_device_handle(source));
    if (wide < 0) return ZKW_E_READ;
    *physical = progress_count(wide);
    return ZKW_OK;
  }
  return length <= INT32_MAX ? ZKW_PLENGTH(source, physical) : ZKW_OK;
}

}  // namespace

void copy_send_progress(const ZKW_PROGRESS& progress) {
  WINDOW_TARGET target;
  if (!window_find(progress.window, &target)) return;
  // The procedure may call into the library, or wait for a thread that
  // does.
  const CALL_UNLOCKED unlocked;
  target.proc(progress.window, progress.message, progress.wParam,
              progress.lParam, target.context);
}

int16_t copy_loop(int16_t source, int16_t result, uint8_t* buffer,
                  uint16_t size, ZKW_PROGRESS* progress) {
  int64_t remaining = 0;
  int16_t status = revaro_length64(source, &remaining);
  if (status != ZKW_OK) return status;
  if (progress != nullptr) {
    int32_t physical = INT32_MAX;
    status = progress_physical(source, remaining, &physical);
    if (status != ZKW_OK) return status;
    progress->physical = physical;
    progress->total = progress_count(remaining);
    progress->done = 0;
    copy_send_progress(*progress);
  }
  int64_t done = 0;
  while (remaining > 0) {
    const size_t n = remaining < size ? static_cast<size_t>(remaining) : size;
    size_t moved = 0;
    status = revaro_read64(source, buffer, n, &moved);
    if (status != ZKW_OK) return status;
    if (moved != n) return ZKW_E_READ;
    status = revaro_write64(result, buffer, n);
    if (status != ZKW_OK) return status;
    remaining -= static_cast<int64_t>(n);
    done += static_cast<int64_t>(n);
    if (progress != nullptr) {
      progress->done = progress_count(done);
      copy_send_progress(*progress);
      if (progress->cancel != 0) return ZKW_E_CANCELLED;
    }
  }
  if (progress != nullptr) copy_send_progress(*progress);
  return ZKW_OK;
}

}  // namespace revaro
