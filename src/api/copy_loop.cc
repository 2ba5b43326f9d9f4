#include "api/copy_loop.h"

#include "api/call_lock.h"
#include "platform/window.h"

namespace revaro {

namespace {

// A count as the progress record holds it: at most 2^31 - 1.
int32_t progress_count(int64_t count) {
  return count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count);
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
    // A plain file past 32 bits: its physical length is its length, and the
    // record's counts stop at 2^31 - 1.
    int32_t physical = INT32_MAX;
    if (remaining <= INT32_MAX) {
      status = ZKW_PLENGTH(source, &physical);
      if (status != ZKW_OK) return status;
    }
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
