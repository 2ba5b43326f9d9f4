// revaro_checksums and revaro_file_checksums: what the block checksums of
// an open file, or of the file at a path, are worth.
#include "api/call_lock.h"
#include "api/entry_call.h"
#include "api/entry_open.h"
#include "api/options.h"
#include "api/status.h"
#include "cache/lru.h"
#include "compressed/cf.h"
#include "compressed/cf2.h"
#include "compressed/cf_sums_format.h"
#include "revaro/revaro.h"

namespace revaro {

namespace {

static_assert(REVARO_CHECKSUMS_NONE == CF_SUMS_NONE &&
              REVARO_CHECKSUMS_VALID == CF_SUMS_VALID &&
              REVARO_CHECKSUMS_STALE == CF_SUMS_STALE);

int32_t handle_state(int16_t handle) {
  // Every block of a format-2 file carries its sum.
  if (lru_device(handle) == &CF2_DEVICE) return REVARO_CHECKSUMS_VALID;
  if (lru_device(handle) != &CF_DEVICE) return REVARO_CHECKSUMS_NONE;
  return cf_sums_state(lru_device_handle(handle));
}

}  // namespace

}  // namespace revaro

using namespace revaro;

extern "C" ZKW_STATUS revaro_checksums(int16_t handle, int32_t* state) {
  const HANDLE_GUARD guard(handle);
  entry_begin();
  if (state == nullptr) return ZKW_E_PARAM;
  if (!entry_handle_open(handle)) {
    return entry_fail(ENTRY_NOT_OPEN);
  }
  *state = handle_state(handle);
  return last_status();
}

extern "C" ZKW_STATUS revaro_file_checksums(const char* path,
                                            int32_t* state) {
  const CALL_GUARD guard;
  entry_begin();
  if (state == nullptr || path == nullptr || path[0] == '\0') {
    return ZKW_E_PARAM;
  }
  REVARO_OPTIONS defaults;
  revaro_options_init(&defaults);
  // The smallest cache: only the header, map and sums are read.
  defaults.cache_kb = ZKW_MIN_CACHE_KB;
  defaults.cache_block_size = ZKW_MIN_BLOCK_SIZE;
  int16_t handle = -1;
  const ZKW_STATUS opened =
      entry_open_settings(&handle, path, options_open_settings(defaults));
  if (opened != ZKW_OK) return opened;
  const int32_t found = handle_state(handle);
  const ZKW_STATUS closed = ZKW_CLOSE(handle);
  if (closed == ZKW_OK) *state = found;
  return closed;
}
