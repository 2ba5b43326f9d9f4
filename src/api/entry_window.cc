// revaro_window_create and revaro_window_destroy.
#include "api/call_lock.h"
#include "platform/window.h"
#include "revaro/window.h"

using namespace revaro;

extern "C" {

uint16_t revaro_window_create(REVARO_WINDOW_PROC proc, void* context) {
  // Unlike the file calls, this one does not run entry_begin, so it does not itself clear the last
  // status.
  const CALL_GUARD guard;
  return window_create(proc, context);
}

void revaro_window_destroy(uint16_t window) {
  const CALL_GUARD guard;
  window_destroy(window);
}

}  // extern "C"
