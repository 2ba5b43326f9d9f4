// revaro_codec: the block codec and level of an open compressed file.
#include "api/call_lock.h"
#include "api/entry_call.h"
#include "api/status.h"
#include "cache/lru.h"
#include "compressed/cf.h"
#include "compressed/cf2.h"
#include "compressed/cf2_block.h"
#include "revaro/revaro.h"

using namespace revaro;

extern "C" ZKW_STATUS revaro_codec(int16_t handle, int32_t* codec,
                                   int32_t* level) {
  const HANDLE_GUARD guard(handle);
  entry_begin();
  // Both results are required; a caller that wants only the codec must still pass a place for the
  // level.
  if (codec == nullptr || level == nullptr) return ZKW_E_PARAM;
  if (!entry_handle_open(handle)) return entry_fail(ENTRY_NOT_OPEN);
  const DEVICE_OPS* device = lru_device(handle);
  if (device == &CF2_DEVICE) {
    cf2_packing(lru_device_handle(handle), codec, level);
  } else if (device == &CF_DEVICE) {
    *codec = REVARO_CODEC_NATIVE;
    *level = 0;
  } else {
    // On a device that is neither compressed format the call is refused without a report, and both
    // results keep the caller's values.
    return ZKW_E_PARAM;
  }
  return last_status();
}
