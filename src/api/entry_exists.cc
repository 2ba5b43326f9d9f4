// ZKW_EXISTS and ZKW_VERSION.
#include "api/call_lock.h"
#include "api/classify.h"
#include "api/entry_call.h"
#include "api/status.h"
#include "pager/pager.h"
#include "revaro/revaro.h"

namespace revaro {

namespace {

// The kind ZKW_EXISTS gives for a class; a file that could not be examined
// is one that could not be read.
int16_t kind_of(const CLASSIFICATION& found) {
  switch (found.answer) {
    case FILE_CLASS::COMPRESSED:
      return found.version;
    case FILE_CLASS::PLAIN:
    case FILE_CLASS::DAMAGED:
      return ZKW_KIND_PLAIN;
    case FILE_CLASS::MISSING:
    case FILE_CLASS::UNEXAMINED:
      break;
  }
  return ZKW_KIND_MISSING;
}

// length, or -1 when it does not fit 32 bits.
int32_t narrow_length(int64_t length) {
  return length > INT32_MAX ? -1 : static_cast<int32_t>(length);
}

}  // namespace

}  // namespace revaro

using namespace revaro;

extern "C" {

ZKW_STATUS ZKW_EXISTS(const char* path, int16_t* kind, int32_t* logical,
                      int32_t* physical) {
  const CALL_GUARD guard;
  entry_begin();
  int16_t found = ZKW_KIND_MISSING;
  if (path != nullptr && path[0] != '\0') {
    // Through the pager: the committed state, not what a crash left.
    const CLASSIFICATION c = classify_file(path, &PAGER_DEVICE);
    found = kind_of(c);
    // A plain file past 32 bits is one the twelve cannot read, as it always
    // was; a file of format 2 has lengths they may not give.
    if (found == ZKW_KIND_PLAIN && c.physical > INT32_MAX) {
      found = ZKW_KIND_MISSING;
    }
    if (found != ZKW_KIND_MISSING) {
      if (logical != nullptr) *logical = narrow_length(c.logical);
      if (physical != nullptr) *physical = narrow_length(c.physical);
    }
  }
  if (kind != nullptr) *kind = found;
  // Whatever classification met shows only in the kind.
  set_last_status(ZKW_OK);
  return ZKW_OK;
}

int16_t ZKW_VERSION(void) {
  const CALL_GUARD guard;
  return LIBRARY_VERSION;
}

}  // extern "C"
