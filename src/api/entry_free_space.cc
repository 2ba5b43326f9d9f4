// revaro_free_space and revaro_free_space64: the space inside a compressed
// file that holds no block, which a compaction gives back.
#include "api/call_lock.h"
#include "api/entry_call.h"
#include "api/status.h"
#include "cache/lru.h"
#include "compressed/cf.h"
#include "compressed/cf2.h"
#include "revaro/revaro.h"

using namespace revaro;

namespace {

// The free space of an open handle into *bytes (0 for a plain file); the
// call's status.
ZKW_STATUS free_space_of(int16_t handle, int64_t* bytes) {
  if (!entry_handle_open(handle)) {
    return entry_fail(ENTRY_NOT_OPEN);
  }
  if (lru_device(handle) == &CF2_DEVICE) {
    const int64_t wide = cf2_free_space(lru_device_handle(handle));
    if (wide >= 0) *bytes = wide;
    return entry_done(wide < 0, ENTRY_FREE_SPACE_FAILED);
  }
  if (lru_device(handle) != &CF_DEVICE) {
    *bytes = 0;
    return last_status();
  }
  // Read from the file, as the size on disk: blocks still dirty in the
  // cache have not taken or freed their records yet.
  const int32_t free_space = cf_free_space(lru_device_handle(handle));
  if (free_space != -1) *bytes = free_space;
  return entry_done(free_space == -1, ENTRY_FREE_SPACE_FAILED);
}

}  // namespace

extern "C" ZKW_STATUS revaro_free_space(int16_t handle, int32_t* bytes) {
  const HANDLE_GUARD guard(handle);
  entry_begin();
  if (bytes == nullptr) return ZKW_E_PARAM;
  int64_t wide = 0;
  const ZKW_STATUS status = free_space_of(handle, &wide);
  if (status != ZKW_OK) return status;
  // A format-2 file's free space may pass 32 bits: revaro_free_space64 tells it.
  if (wide > INT32_MAX) return entry_fail(ENTRY_FREE_SPACE_FAILED);
  *bytes = static_cast<int32_t>(wide);
  return status;
}

extern "C" ZKW_STATUS revaro_free_space64(int16_t handle, int64_t* bytes) {
  const HANDLE_GUARD guard(handle);
  entry_begin();
  if (bytes == nullptr) return ZKW_E_PARAM;
  return free_space_of(handle, bytes);
}
