// The process-wide lock of the exported functions. The library's state is
// one per process (the last status, the error hook, the open settings, the
// slot tables, the windows), so at most one exported call runs at a time.
//
// Every exported function (ZKW_* and revaro_*) takes the lock as the first
// statement of its body and holds it until it returns:
//
//   extern "C" ZKW_STATUS ZKW_LENGTH(int16_t handle, int32_t* length) {
//     const CALL_GUARD guard;
//     ...
//
// The lock is re-entrant on one thread, so an exported function may call
// another. Code that runs the caller's code in the middle of a call (a
// window procedure) releases it for that while with CALL_UNLOCKED.
#ifndef REVARO_API_CALL_LOCK_H
#define REVARO_API_CALL_LOCK_H

#include <cstdint>

namespace revaro {

// Holds the lock from its construction to its destruction; waits while
// another thread holds it, passes at once when this thread already does.
struct CALL_GUARD {
  CALL_GUARD();
  ~CALL_GUARD();
  CALL_GUARD(const CALL_GUARD&) = delete;
  CALL_GUARD& operator=(const CALL_GUARD&) = delete;
};

// Releases the lock this thread holds, however deeply, from its
// construction to its destruction, then takes it back and restores the
// call's last status, so that code run meanwhile (on this thread or any
// other) may make exported calls. Nothing of the library's state may be
// touched while it lives; does nothing when the lock is not held.
struct CALL_UNLOCKED {
  CALL_UNLOCKED();
  ~CALL_UNLOCKED();
  CALL_UNLOCKED(const CALL_UNLOCKED&) = delete;
  CALL_UNLOCKED& operator=(const CALL_UNLOCKED&) = delete;

 private:
  uint32_t depth_;        // guards this thread held
  int16_t last_status_;   // the call's last status when released
};

}  // namespace revaro

#endif
