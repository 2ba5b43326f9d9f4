// The cause of this thread's latest failed system call: its error number,
// and a reason (REVARO_REASON_*) where the library itself tells what is
// wrong. Each failing call of this layer notes it; the layers above note
// the reasons they find and take the cause when they report a failure.
#ifndef REVARO_PLATFORM_FAILURE_CAUSE_H
#define REVARO_PLATFORM_FAILURE_CAUSE_H

#include <cstdint>

namespace revaro {

struct FAILURE_CAUSE {
  int32_t error_number;  // errno of the failed call; 0 when none
  int32_t reason;        // REVARO_REASON_*; 0 when none
};

// Notes errno, unless it is 0, as this thread's cause (no reason).
void cause_note_errno();

// Notes error_number and reason as this thread's cause.
void cause_note(int32_t error_number, int32_t reason);

// Notes that a lock another open file description holds refused what was
// asked: EWOULDBLOCK, for the reason REVARO_REASON_LOCKED.
void cause_note_locked();

// This thread's latest noted cause; zeros when none since cause_forget.
FAILURE_CAUSE cause_noted();

// Forgets this thread's noted cause.
void cause_forget();

}  // namespace revaro

#endif
