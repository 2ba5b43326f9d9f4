// revaro_dictionary_size: the bytes of an open compressed file's dictionary.
#include "api/call_lock.h"
#include "api/entry_call.h"
#include "api/status.h"
#include "cache/lru.h"
#include "compressed/cf.h"
#include "compressed/cf2.h"
#include "compressed/cf2_dict.h"
#include "revaro/revaro.h"

using namespace revaro;

extern "C" ZKW_STATUS revaro_dictionary_size(int16_t handle, uint32_t* size) {
  const HANDLE_GUARD guard(handle);
  entry_begin();
  if (size == nullptr) return ZKW_E_PARAM;
  if (!entry_handle_open(handle)) return entry_fail(ENTRY_NOT_OPEN);
  const DEVICE_OPS* device = lru_device(handle);
  if (device == &CF2_DEVICE) {
    *size = cf2_dict_size(cf2_file_dictionary(lru_device_handle(handle)));
  } else if (device == &CF_DEVICE) {
    *size = 0;
  } else {
    return ZKW_E_PARAM;
  }
  return last_status();
}
