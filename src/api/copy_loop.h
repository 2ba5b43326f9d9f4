// The copy loop of ZKW_COPY: moves the whole logical content of one open
// handle to another, step by step, reporting progress.
#ifndef REVARO_API_COPY_LOOP_H
#define REVARO_API_COPY_LOOP_H

#include <cstdint>

#include "revaro/revaro.h"

namespace revaro {

// Sends the progress message with the window, message and parameters the
// record holds at this moment: calls the window's procedure, if the window
// exists, with the library's lock released.
void copy_send_progress(const ZKW_PROGRESS& progress);

// Copies the logical content of source to result through buffer (size
// bytes), size bytes a step, a plain source past 2^31 - 1 bytes too. With a
// progress record: fills in its lengths and done count (each at most
// 2^31 - 1), sends a message before the first step, after each step and at
// the end, and stops with ZKW_E_CANCELLED after a step whose message found
// the cancel field set. ZKW_OK, or the status of the first failure.
int16_t copy_loop(int16_t source, int16_t result, uint8_t* buffer,
                  uint16_t size, ZKW_PROGRESS* progress);

}  // namespace revaro

#endif
