// revaro_truncate.
#include <cstdint>

#include "api/call_lock.h"
#include "api/entry_call.h"
#include "cache/lru.h"
#include "revaro/revaro.h"

using namespace revaro;

extern "C" ZKW_STATUS revaro_truncate(int16_t handle, int32_t length) {
  const HANDLE_GUARD guard(handle);
  entry_begin();
  if (length < 0) return ZKW_E_PARAM;
  if (!entry_handle_open(handle)) {
    return entry_fail(ENTRY_NOT_OPEN);
  }
  return entry_done(lru_truncate(handle, length) != 0, ENTRY_TRUNCATE_FAILED);
}
