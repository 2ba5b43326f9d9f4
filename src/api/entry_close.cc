// ZKW_CLOSE and ZKW_FLUSH.
#include "api/call_lock.h"
#include "api/entry_call.h"
#include "cache/lru.h"
#include "revaro/revaro.h"

using namespace revaro;

extern "C" {

ZKW_STATUS ZKW_CLOSE(int16_t handle) {
  const CALL_GUARD guard;
  entry_begin();
  if (!entry_handle_open(handle)) {
    return entry_fail(ENTRY_NOT_OPEN);
  }
  // When only the device's close failed the cache returns
  // LRU_CLOSE_DEVICE_FAILED without a report; the call must not pass for a
  // success.
  const int16_t closed = lru_close(handle);
  call_lock_closed(handle);
  return entry_done(closed != 0, ENTRY_CLOSE_FAILED);
}

ZKW_STATUS ZKW_FLUSH(int16_t handle) {
  const HANDLE_GUARD guard(handle);
  entry_begin();
  if (!entry_handle_open(handle)) {
    return entry_fail(ENTRY_NOT_OPEN);
  }
  const int16_t flushed = lru_flush(handle);
  return entry_done(flushed != 0, ENTRY_FLUSH_FAILED);
}

}  // extern "C"
