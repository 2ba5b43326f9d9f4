// ZKW_CLOSE and ZKW_FLUSH.
#include "api/call_lock.h"
#include "api/entry_call.h"
#include "cache/lru.h"
#include "cache/lru_report.h"
#include "revaro/revaro.h"

using namespace revaro;

extern "C" {

ZKW_STATUS ZKW_CLOSE(int16_t handle) {
  const CALL_GUARD guard;
  entry_begin();
  if (!entry_handle_open(handle)) {
    return entry_fail(LRU_KIND_PARAM, ENTRY_LINE_NOT_OPEN);
  }
  // The cache leaves a failed device close alone when its flush succeeded
  // (result 4); the call must not pass for a success.
  const int16_t closed = lru_close(handle);
  return entry_done(closed != 0, LRU_KIND_CLOSE, ENTRY_LINE_CLOSE_FAILED);
}

ZKW_STATUS ZKW_FLUSH(int16_t handle) {
  const CALL_GUARD guard;
  entry_begin();
  if (!entry_handle_open(handle)) {
    return entry_fail(LRU_KIND_PARAM, ENTRY_LINE_NOT_OPEN);
  }
  const int16_t flushed = lru_flush(handle);
  return entry_done(flushed != 0, LRU_KIND_WRITE, ENTRY_LINE_FLUSH_FAILED);
}

}  // extern "C"
