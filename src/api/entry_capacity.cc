// revaro_capacity and revaro_capacity64, and the capacities the writes
// hold every write to.
#include "api/entry_capacity.h"

#include "api/call_lock.h"
#include "api/entry_call.h"
#include "api/status.h"
#include "cache/lru.h"
#include "cache/lru_report.h"
#include "compressed/cf.h"
#include "compressed/cf2.h"
#include "pager/pager.h"
#include "revaro/revaro.h"

namespace revaro {

// Devices are told apart by the address of their DEVICE_OPS. Only a CF_DEVICE file brings a limit
// of its own here; a format-2 file gets INT32_MAX like a plain one, and entry_capacity64 gives its
// own figure.
int32_t entry_capacity(int16_t handle) {
  if (lru_device(handle) != &CF_DEVICE) return INT32_MAX;
  return cf_capacity(lru_device_handle(handle));
}

int64_t entry_capacity64(int16_t handle) {
  const DEVICE_OPS* device = lru_device(handle);
  if (device == &CF_DEVICE) return cf_capacity(lru_device_handle(handle));
  if (device == &CF2_DEVICE) return cf2_capacity(lru_device_handle(handle));
  // A file on the journal device gets the smaller of its reach and PAGER_LENGTH_LIMIT; the
  // remaining devices keep their reach unchanged.
  const int64_t reach = lru_reach(handle);
  return device == &JOURNAL_DEVICE && reach > PAGER_LENGTH_LIMIT
             ? PAGER_LENGTH_LIMIT
             : reach;
}

}  // namespace revaro

using namespace revaro;

extern "C" ZKW_STATUS revaro_capacity(int16_t handle, int32_t* capacity) {
  const HANDLE_GUARD guard(handle);
  entry_begin();
  // Tested before the handle, so a null pointer gives ZKW_E_PARAM without a report even when the
  // handle is not open.
  if (capacity == nullptr) return ZKW_E_PARAM;
  if (!entry_handle_open(handle)) {
    return entry_fail(ENTRY_NOT_OPEN);
  }
  *capacity = entry_capacity(handle);
  return last_status();
}

extern "C" ZKW_STATUS revaro_capacity64(int16_t handle, int64_t* capacity) {
  const HANDLE_GUARD guard(handle);
  entry_begin();
  if (capacity == nullptr) return ZKW_E_PARAM;
  if (!entry_handle_open(handle)) {
    return entry_fail(ENTRY_NOT_OPEN);
  }
  *capacity = entry_capacity64(handle);
  return last_status();
}
