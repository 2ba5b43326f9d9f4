// Delivering a message to a registered window.
#ifndef REVARO_PLATFORM_WINDOW_H
#define REVARO_PLATFORM_WINDOW_H

#include <cstdint>

namespace revaro {

// Most windows that may exist at one time.
constexpr uint16_t WINDOW_LIMIT = 64;

// Calls the procedure of window synchronously with the message and its two
// parameters and returns its result; a window that does not exist gets
// nothing and the result is 0.
int32_t window_send(uint16_t window, uint16_t message, uint16_t wParam,
                    int32_t lParam);

}  // namespace revaro

#endif
