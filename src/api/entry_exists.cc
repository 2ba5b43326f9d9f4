// ZKW_EXISTS and ZKW_VERSION.
#include "api/call_lock.h"
#include "api/entry_call.h"
#include "api/status.h"
#include "compressed/cf.h"
#include "revaro/revaro.h"

using namespace revaro;

extern "C" {

ZKW_STATUS ZKW_EXISTS(const char* path, int16_t* kind, int32_t* logical,
                      int32_t* physical) {
  const CALL_GUARD guard;
  entry_begin();
  const int16_t found = path == nullptr || path[0] == '\0'
                            ? ZKW_KIND_MISSING
                            : cf_probe(path, logical, physical);
  if (kind != nullptr) *kind = found;
  // Whatever the probe met shows only in the kind.
  set_last_status(ZKW_OK);
  return ZKW_OK;
}

int16_t ZKW_VERSION(void) {
  const CALL_GUARD guard;
  return LIBRARY_VERSION;
}

}  // extern "C"
