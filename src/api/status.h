// The last status: the first failure reported during the current exported
// call of the calling thread.
#ifndef REVARO_API_STATUS_H
#define REVARO_API_STATUS_H

#include <cstdint>

namespace revaro {

// The format and library version.
constexpr int16_t LIBRARY_VERSION = 110;

// Returns the last status of this thread's current call.
int16_t last_status();

// Replaces the last status; exported calls clear it with ZKW_OK on entry.
void set_last_status(int16_t status);

}  // namespace revaro

#endif
