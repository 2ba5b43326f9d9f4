/*
 * revaro windows: the receivers of ZKW_COPY's progress messages.
 *
 * A window is a procedure with a context, registered under a small non-zero
 * number. ZKW_COPY sends its progress message to the window named in the
 * progress record by calling the procedure synchronously, on the caller's
 * thread, with the record's message, wParam and lParam as they are at that
 * moment; the procedure may set the record's cancel field. A message to a
 * window that does not exist is dropped.
 *
 * The procedure runs without the library's lock: it may call any function of
 * the library (on handles of its own: the copy's files are the copy's), and
 * may wait for another thread that does; other threads' calls go on
 * meanwhile.
 */
#ifndef REVARO_WINDOW_H
#define REVARO_WINDOW_H

#include <stdint.h>

#include "revaro/revaro.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A window's procedure; its result is not looked at by ZKW_COPY. */
typedef int32_t (*REVARO_WINDOW_PROC)(uint16_t window, uint16_t message,
                                      uint16_t wParam, int32_t lParam,
                                      void* context);

/* Registers proc with context as a new window and returns its number, or 0
 * when proc is null or no more windows can be made. A number is not given
 * out again soon after its window was destroyed. */
REVARO_API uint16_t revaro_window_create(REVARO_WINDOW_PROC proc,
                                         void* context);

/* Destroys the window; unknown numbers and 0 are ignored. A window may
 * destroy itself from inside its procedure. */
REVARO_API void revaro_window_destroy(uint16_t window);

#ifdef __cplusplus
}
#endif

#endif /* REVARO_WINDOW_H */
