// The last status: the first failure reported during the current exported
// call of the calling thread.
#ifndef REVARO_API_STATUS_H
#define REVARO_API_STATUS_H

#include <cstdint>

#include "platform/failure_cause.h"

namespace revaro {

// The format and library version.
constexpr int16_t LIBRARY_VERSION = 110;

// Returns the last status of this thread's current call.
int16_t last_status();

// Replaces the last status; exported calls clear it with ZKW_OK on entry,
// which forgets the call's cause too.
void set_last_status(int16_t status);

// The cause of this thread's current or last call: the one taken at its
// first failure report, else the system call that failed last within it.
FAILURE_CAUSE last_cause();

// Takes the cause of the failure being reported with status, at the call's
// first report; what the library names itself (an argument, the format,
// memory, a cancel) has no system cause.
void take_cause(int16_t status);

// Puts back a cause last_cause gave (for code that ran other calls
// meanwhile).
void set_last_cause(FAILURE_CAUSE cause);

}  // namespace revaro

#endif
