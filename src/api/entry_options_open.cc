// revaro_open: ZKW_OPEN's path with the settings of an options record.
#include "api/call_lock.h"
#include "api/entry_call.h"
#include "api/entry_open.h"
#include "api/options.h"
#include "revaro/revaro.h"

using namespace revaro;

extern "C" ZKW_STATUS revaro_open(int16_t* handle, const char* path,
                                  const REVARO_OPTIONS* options) {
  const CALL_GUARD guard;
  entry_begin();
  REVARO_OPTIONS read;
  const ZKW_STATUS status = options_read(options, &read);
  if (status != ZKW_OK) return status;
  if (handle == nullptr || path == nullptr || path[0] == '\0') {
    return ZKW_E_PARAM;
  }
  // The flags changed here are those of the local copy, so the caller's record stays as it was.
  // Flags of 0 become ZKW_FLAG_CHECKSUMS, which open_local heeds only together with
  // ZKW_FLAG_CREATE.
  read.flags = options_created_flags(read.flags);
  return entry_open_settings(handle, path, options_open_settings(read));
}
