/*
 * Holds one value for the whole process, initially 0.
 */
#include "api/status.h"

namespace revaro {

namespace {
int16_t g_last_status = 0;
}

int16_t last_status() { return g_last_status; }

void set_last_status(int16_t status) { g_last_status = status; }

}  // namespace revaro
