// The locks of the exported functions, and the thread rules they keep.
//
// The library's state is of three kinds:
//
//  - a handle's own: the records of its cache, compressed, record and pager
//    handles, and the read-ahead threads of a compressed file. Nothing but
//    calls on that handle reach them.
//  - a thread's own: the status of the call in progress (api/status.h) and
//    whether a failure report is being delivered (base/report.h).
//  - the process's: the slot tables of every layer (an open may move a
//    table's array and a close changes its entries), the settings of the
//    next open, the error and memory hooks, the store's file calls, the
//    classifier's watch and the windows. The codec's work areas are shared
//    too, from a pool with a lock of its own (codec/front.cc).
//
// Locks of three levels order them, always taken in this order:
//
//  - the process lock, a reader-writer lock (base/spread_lock.h: readers on
//    different threads write no memory in common). A call that changes the
//    process's state, or may run the caller's code (the opens, ZKW_CLOSE,
//    ZKW_EXISTS, the copies, the checks, the windows, and the few calls that
//    touch no state at all), holds it alone from start to end with
//    CALL_GUARD: it runs as every call did when there was one lock.
//  - a file's lock (a reader-writer lock of the same kind) and a handle's
//    lock (a mutex). A call on one open handle (the
//    transfers, seeks, lengths, flush, truncation, capacity, free space,
//    checksum state) holds the process lock shared with HANDLE_GUARD, and
//    the lock of the handle's file: alone when the handle may write,
//    shared, with the handle's own lock, when it may only read. Such a call
//    reads the tables and settings but never changes them, and changes
//    nothing but its handle's records, its thread's status and report, and
//    the work areas it takes from the pool and gives back. Calls on
//    different files therefore run side by side, and so do calls on
//    read-only handles of one file; a call on a writable handle runs alone
//    among the calls on its file, and calls on one handle run one at a
//    time, each whole. A file is known by its device and inode when it is
//    opened (call_lock_opened); handles share HANDLE_LOCKS locks by their
//    number, and files FILE_LOCKS locks when more are open, which only
//    makes more calls wait for each other.
//
// Both guards are the first statement of an exported function's body
// (tests/api/check_call_guard.sh checks it):
//
//   extern "C" ZKW_STATUS ZKW_LENGTH(int16_t handle, int32_t* length) {
//     const HANDLE_GUARD guard(handle);
//     ...
//
// A thread that holds the process lock alone passes every guard at once,
// so a copy may call ZKW_READ and ZKW_CLOSE. A call on a handle calls no
// other exported function, and a thread holding the process lock shared
// never asks for it alone (which would wait forever). Code that runs the caller's code in
// the middle of a call (a window procedure, a check's callback) releases
// every lock of the thread for that while with CALL_UNLOCKED; a copy holds
// the lock shared while it moves bytes, with CALL_SHARED, so that calls on
// other handles go on meanwhile.
#ifndef REVARO_API_CALL_LOCK_H
#define REVARO_API_CALL_LOCK_H

#include <cstdint>

#include "platform/failure_cause.h"

namespace revaro {

// Handle locks; handle h takes lock h modulo this count.
constexpr uint16_t HANDLE_LOCKS = 256;

// File locks: one for each file open, up to this many.
constexpr uint16_t FILE_LOCKS = 256;

// Gives the new handle, open on path (for writing when writable), the lock
// of its file. Made by every open of a handle, holding the lock alone.
void call_lock_opened(int16_t handle, const char* path, bool writable);

// Takes the lock of its file from a handle just closed. Made by every close
// of a handle, holding the lock alone.
void call_lock_closed(int16_t handle);

// Holds the process lock alone from its construction to its destruction;
// waits while another thread holds it in either way, passes at once when
// this thread holds it alone already.
struct CALL_GUARD {
  CALL_GUARD();
  ~CALL_GUARD();
  CALL_GUARD(const CALL_GUARD&) = delete;
  CALL_GUARD& operator=(const CALL_GUARD&) = delete;
};

// Holds the process lock shared and the locks of handle (any number, open
// or not; one not open takes none) from its construction to its
// destruction; passes at once when this thread holds the process lock
// alone, or is in a call on a handle already.
struct HANDLE_GUARD {
  explicit HANDLE_GUARD(int16_t handle);
  ~HANDLE_GUARD();
  HANDLE_GUARD(const HANDLE_GUARD&) = delete;
  HANDLE_GUARD& operator=(const HANDLE_GUARD&) = delete;

 private:
  int32_t file_;    // the file lock this guard took; -1: none
  int32_t handle_;  // the handle lock this guard took; -1: none
};

// Releases the process lock this thread holds, however deeply, from its
// construction to its destruction, then takes it back as it was and
// restores the call's last status and cause, so that code run meanwhile (on this
// thread or any other) may make exported calls. Nothing of the library's
// state may be touched while it lives; does nothing when no lock is held.
// Never made within a call on a handle.
struct CALL_UNLOCKED {
  CALL_UNLOCKED();
  ~CALL_UNLOCKED();
  CALL_UNLOCKED(const CALL_UNLOCKED&) = delete;
  CALL_UNLOCKED& operator=(const CALL_UNLOCKED&) = delete;

 private:
  uint32_t depth_;        // guards this thread held
  uint8_t held_;          // how it held the process lock
  int16_t last_status_;   // the call's last status when released
  FAILURE_CAUSE last_cause_;  // and its cause
};

// Within a call that holds the process lock alone: holds it shared instead
// from its construction to its destruction, then alone again. Meanwhile the
// call may make calls on its own handles (which take their handle locks)
// and must change nothing else of the process's state; does nothing when
// the thread does not hold the lock alone.
struct CALL_SHARED {
  CALL_SHARED();
  ~CALL_SHARED();
  CALL_SHARED(const CALL_SHARED&) = delete;
  CALL_SHARED& operator=(const CALL_SHARED&) = delete;

 private:
  bool stepped_;  // whether the lock was exchanged
};

}  // namespace revaro

#endif
