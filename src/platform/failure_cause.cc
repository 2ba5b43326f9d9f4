/*
 * Keeps one cause per thread, each note replacing error number and reason together, so a reason
 * never lingers beside a later error.
 */
#include "platform/failure_cause.h"

#include <cerrno>

#include "revaro/revaro.h"

namespace revaro {

namespace {
thread_local FAILURE_CAUSE t_noted = {0, 0};
}

void cause_note_errno() {
  if (errno != 0) t_noted = {errno, 0};
}

void cause_note(int32_t error_number, int32_t reason) {
  t_noted = {error_number, reason};
}

void cause_note_locked() { t_noted = {EWOULDBLOCK, REVARO_REASON_LOCKED}; }

FAILURE_CAUSE cause_noted() { return t_noted; }

void cause_forget() { t_noted = {0, 0}; }

}  // namespace revaro
