#include "api/status.h"

#include "revaro/revaro.h"

namespace revaro {

namespace {
// Each thread's calls have a status of their own, and a cause.
thread_local int16_t t_last_status = 0;
thread_local FAILURE_CAUSE t_taken = {0, 0};
thread_local bool t_cause_taken = false;

// Whether a failure of status may have a cause in the system.
bool of_the_system(int16_t status) {
  switch (status) {
    case ZKW_E_OPEN:
    case ZKW_E_WRITE:
    case ZKW_E_READ:
    case ZKW_E_CLOSE:
    case ZKW_E_SEEK:
    case ZKW_E_OTHER:
      return true;
    default:
      return false;
  }
}
}  // namespace

int16_t last_status() { return t_last_status; }

void set_last_status(int16_t status) {
  t_last_status = status;
  if (status == ZKW_OK) {
    t_cause_taken = false;
    t_taken = {0, 0};
    cause_forget();
  }
}

FAILURE_CAUSE last_cause() { return t_cause_taken ? t_taken : cause_noted(); }

void take_cause(int16_t status) {
  t_taken = of_the_system(status) ? cause_noted() : FAILURE_CAUSE{0, 0};
  t_cause_taken = true;
}

void set_last_cause(FAILURE_CAUSE cause) {
  t_taken = cause;
  t_cause_taken = true;
}

}  // namespace revaro
