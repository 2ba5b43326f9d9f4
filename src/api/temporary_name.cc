// revaro_temporary_name_fits: whether a conversion in place has room for
// the name its new file is built under, asked before any work.
#include "api/call_lock.h"
#include "api/copy_name.h"
#include "revaro/revaro.h"

using namespace revaro;

extern "C" {

int revaro_temporary_name_fits(const char* path) {
  const CALL_GUARD guard;
  char name[COPY_NAME_SIZE];
  if (path == nullptr || path[0] == '\0' || !copy_name_take(name, path)) return 0;
  return copy_name_room(copy_name_cut(name)) ? 1 : 0;
}

}  // extern "C"
