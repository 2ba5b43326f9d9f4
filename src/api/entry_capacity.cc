// revaro_capacity, and the capacity ZKW_WRITE holds every write to.
#include "api/entry_capacity.h"

#include "api/call_lock.h"
#include "api/entry_call.h"
#include "api/status.h"
#include "cache/lru.h"
#include "cache/lru_report.h"
#include "compressed/cf.h"
#include "revaro/revaro.h"

namespace revaro {

int32_t entry_capacity(int16_t handle) {
  if (lru_device(handle) != &CF_DEVICE) return INT32_MAX;
  return cf_capacity(lru_device_handle(handle));
}

}  // namespace revaro

using namespace revaro;

extern "C" ZKW_STATUS revaro_capacity(int16_t handle, int32_t* capacity) {
  const HANDLE_GUARD guard(handle);
  entry_begin();
  if (capacity == nullptr) return ZKW_E_PARAM;
  if (!entry_handle_open(handle)) {
    return entry_fail(ENTRY_NOT_OPEN);
  }
  *capacity = entry_capacity(handle);
  return last_status();
}
