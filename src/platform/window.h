// The registered windows: receivers of progress messages, each a procedure
// with its context under a small non-zero number.
#ifndef REVARO_PLATFORM_WINDOW_H
#define REVARO_PLATFORM_WINDOW_H

#include <cstdint>

#include "revaro/window.h"

namespace revaro {

// Most windows that may exist at one time.
constexpr uint16_t WINDOW_LIMIT = 64;

// What a message to a window calls.
struct WINDOW_TARGET {
  REVARO_WINDOW_PROC proc;
  void* context;
};

// Registers proc with context as a new window and returns its number, or 0
// when proc is null or the table is full. A number is not given out again
// soon after its window was destroyed.
uint16_t window_create(REVARO_WINDOW_PROC proc, void* context);

// Destroys the window; unknown numbers and 0 are ignored.
void window_destroy(uint16_t window);

// Copies the procedure and context of window into *target and returns
// true; false, leaving *target alone, for 0 and for a window that does not
// exist. The copy stays valid when the window is destroyed.
bool window_find(uint16_t window, WINDOW_TARGET* target);

}  // namespace revaro

#endif
