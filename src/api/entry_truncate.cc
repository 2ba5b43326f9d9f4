// revaro_truncate and revaro_truncate64.
#include <cstdint>

#include "api/call_lock.h"
#include "api/entry_call.h"
#include "api/entry_capacity.h"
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

extern "C" ZKW_STATUS revaro_truncate64(int16_t handle, int64_t length) {
  const HANDLE_GUARD guard(handle);
  entry_begin();
  if (length < 0) return ZKW_E_PARAM;
  if (!entry_handle_open(handle)) {
    return entry_fail(ENTRY_NOT_OPEN);
  }
  // A length the file's layers cannot take is refused before any of them
  // sees it; within 32 bits the layers refuse it as revaro_truncate does.
  if (length > INT32_MAX && length > entry_capacity64(handle)) {
    return entry_fail(ENTRY_BEYOND_RANGE);
  }
  return entry_done(lru_truncate_wide(handle, length) != 0,
                    ENTRY_TRUNCATE_FAILED);
}
