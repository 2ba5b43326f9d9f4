#include "api/status.h"

namespace revaro {

namespace {
// Each thread's calls have a status of their own.
thread_local int16_t t_last_status = 0;
}

int16_t last_status() { return t_last_status; }

void set_last_status(int16_t status) { t_last_status = status; }

}  // namespace revaro
