// revaro_truncate.
#include <cstdint>

#include "api/entry_call.h"
#include "cache/lru.h"
#include "cache/lru_report.h"
#include "revaro/revaro.h"

using namespace revaro;

extern "C" ZKW_STATUS revaro_truncate(int16_t handle, int32_t length) {
  entry_begin();
  if (length < 0) return ZKW_E_PARAM;
  if (!entry_handle_open(handle)) {
    return entry_fail(LRU_KIND_PARAM, ENTRY_LINE_NOT_OPEN);
  }
  return entry_done(lru_truncate(handle, length) != 0, LRU_KIND_WRITE,
                    ENTRY_LINE_TRUNCATE_FAILED);
}
