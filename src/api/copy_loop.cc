/*
 * Moves a file's content between two open handles through the library's own read and write calls,
 * and reports progress to a window. The caller's progress record is shared with the window
 * procedure, which can set cancel in it while a message is handled.
 */
#include "api/copy_loop.h"

#include "api/call_lock.h"
#include "platform/window.h"

namespace revaro {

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
  int32_t remaining = 0;
  int16_t status = ZKW_LENGTH(source, &remaining);
  if (status != ZKW_OK) return status;
  if (progress != nullptr) {
    int32_t physical = 0;
    status = ZKW_PLENGTH(source, &physical);
    if (status != ZKW_OK) return status;
    progress->physical = physical;
    progress->total = remaining;
    progress->done = 0;
    copy_send_progress(*progress);
  }
  while (remaining > 0) {
    // With size 4096, 10000 bytes move as 4096, 4096 and 1808. A size of 0 would never reduce
    // remaining.
    const int32_t n = remaining < size ? remaining : size;
    int32_t moved = 0;
    status = ZKW_READ(source, buffer, n, &moved);
    if (status != ZKW_OK) return status;
    if (moved != n) return ZKW_E_READ;
    status = ZKW_WRITE(result, buffer, n, &moved);
    if (status != ZKW_OK) return status;
    if (moved != n) return ZKW_E_WRITE;
    remaining -= n;
    if (progress != nullptr) {
      progress->done += n;
      copy_send_progress(*progress);
      // Tested after the last step too, so a cancel there fails a copy whose bytes have all moved.
      if (progress->cancel != 0) return ZKW_E_CANCELLED;
    }
  }
  // Cancel is not looked at after this message.
  if (progress != nullptr) copy_send_progress(*progress);
  return ZKW_OK;
}

}  // namespace revaro
