#include "api/call_lock.h"

#include <pthread.h>

#include <cassert>

#include "api/status.h"
#include "base/slots.h"
#include "base/spread_lock.h"
#include "platform/direct_file.h"

namespace revaro {

namespace {

// How this thread holds the process lock.
enum HELD : uint8_t { HELD_NONE, HELD_SHARED, HELD_ALONE };

// Static initialisation: ready before any constructor of a program runs,
// never destroyed, so calls made during exit work too. A waiting writer
// goes before new readers, so that an open is not kept waiting for ever by
// threads that read without pause.
SPREAD_LOCK g_process;

// One lock per line of the cache, so that threads on neighbouring handles
// do not slow each other through the memory they share.
struct alignas(64) HANDLE_LOCK {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
};
HANDLE_LOCK g_handle_locks[HANDLE_LOCKS];

// The lock of the files open under one identity (or, when more files are
// open than there are locks, of several); its fields but the lock change
// only under the process lock held alone.
struct FILE_LOCK {
  FILE_ID id = {0, 0};  // the file's, while users is not 0
  uint32_t users = 0;   // open handles that take this lock
  SPREAD_LOCK lock;
};
FILE_LOCK g_file_locks[FILE_LOCKS];

// What the guards know of an open handle; changed only under the process
// lock held alone.
struct HANDLE_ENTRY {
  int16_t file;       // its file lock
  uint8_t open;       // 1 from call_lock_opened to call_lock_closed
  uint8_t writable;   // the handle may write
};
HANDLE_ENTRY g_handles[SLOT_LIMIT];

// Guards this thread holds now; the process lock is held exactly while it
// is not 0, in the way t_held says.
thread_local uint32_t t_depth = 0;
thread_local uint8_t t_held = HELD_NONE;
// Whether this thread is in a call on a handle.
thread_local bool t_in_handle_call = false;

void take_process(uint8_t held) {
  if (held == HELD_ALONE) {
    spread_write_lock(&g_process);
  } else {
    spread_read_lock(&g_process);
  }
  t_held = held;
}

void release_process() {
  if (t_held == HELD_ALONE) {
    spread_write_unlock(&g_process);
  } else {
    spread_read_unlock(&g_process);
  }
  t_held = HELD_NONE;
}

// Ends one guard: releases the process lock with the last one.
void leave() {
  --t_depth;
  if (t_depth == 0) release_process();
}

bool same_file(const FILE_ID& a, const FILE_ID& b) {
  return a.device == b.device && a.inode == b.inode;
}

// The lock of the files open as id: the one open files of id take, else a
// free one (first looked for where the identity points), else that one
// shared.
int16_t file_lock_for(const FILE_ID& id) {
  const uint32_t start =
      static_cast<uint32_t>((id.inode * 0x9E3779B97F4A7C15u) >> 40) ^
      static_cast<uint32_t>(id.device);
  int32_t free = -1;
  for (uint32_t i = 0; i < FILE_LOCKS; ++i) {
    const int32_t at = static_cast<int32_t>((start + i) % FILE_LOCKS);
    const FILE_LOCK& f = g_file_locks[at];
    if (f.users != 0 && same_file(f.id, id)) return static_cast<int16_t>(at);
    if (f.users == 0 && free == -1) free = at;
  }
  if (free == -1) return static_cast<int16_t>(start % FILE_LOCKS);
  g_file_locks[free].id = id;
  return static_cast<int16_t>(free);
}

}  // namespace

void call_lock_opened(int16_t handle, const char* path, bool writable) {
  if (handle < 0 || handle >= SLOT_LIMIT) return;
  FILE_ID id;
  // A file that cannot be named again has a lock of its own.
  if (direct_path_identity(path, &id) != 0) {
    id = FILE_ID{UINT64_MAX, static_cast<uint64_t>(handle)};
  }
  const int16_t file = file_lock_for(id);
  ++g_file_locks[file].users;
  g_handles[handle] = HANDLE_ENTRY{file, 1, static_cast<uint8_t>(writable)};
}

void call_lock_closed(int16_t handle) {
  if (handle < 0 || handle >= SLOT_LIMIT || g_handles[handle].open == 0) {
    return;
  }
  --g_file_locks[g_handles[handle].file].users;
  g_handles[handle] = HANDLE_ENTRY{0, 0, 0};
}

CALL_GUARD::CALL_GUARD() {
  // Calls that hold the process lock shared never make one that needs it
  // alone.
  assert(t_held != HELD_SHARED);
  if (t_depth == 0) take_process(HELD_ALONE);
  ++t_depth;
}

CALL_GUARD::~CALL_GUARD() { leave(); }

HANDLE_GUARD::HANDLE_GUARD(int16_t handle) : file_(-1), handle_(-1) {
  if (t_depth == 0) take_process(HELD_SHARED);
  ++t_depth;
  // A call on a handle makes no call on another.
  if (t_held == HELD_ALONE || t_in_handle_call) return;
  if (handle < 0 || handle >= SLOT_LIMIT) return;
  const HANDLE_ENTRY& entry = g_handles[handle];
  if (entry.open == 0) return;
  file_ = entry.file;
  SPREAD_LOCK* file = &g_file_locks[file_].lock;
  if (entry.writable != 0) {
    spread_write_lock(file);
  } else {
    spread_read_lock(file);
    handle_ = handle % HANDLE_LOCKS;
    pthread_mutex_lock(&g_handle_locks[handle_].mutex);
  }
  t_in_handle_call = true;
}

HANDLE_GUARD::~HANDLE_GUARD() {
  if (file_ != -1) {
    t_in_handle_call = false;
    SPREAD_LOCK* file = &g_file_locks[file_].lock;
    if (handle_ != -1) {
      pthread_mutex_unlock(&g_handle_locks[handle_].mutex);
      spread_read_unlock(file);
    } else {
      spread_write_unlock(file);
    }
  }
  leave();
}

CALL_UNLOCKED::CALL_UNLOCKED()
    : depth_(t_depth), held_(t_held), last_status_(0), last_cause_{0, 0} {
  if (depth_ == 0) return;
  assert(!t_in_handle_call);
  last_status_ = last_status();
  last_cause_ = last_cause();
  t_depth = 0;
  release_process();
}

CALL_UNLOCKED::~CALL_UNLOCKED() {
  if (depth_ == 0) return;
  take_process(held_);
  t_depth = depth_;
  set_last_status(last_status_);
  set_last_cause(last_cause_);
}

CALL_SHARED::CALL_SHARED() : stepped_(t_held == HELD_ALONE) {
  if (!stepped_) return;
  release_process();
  take_process(HELD_SHARED);
}

CALL_SHARED::~CALL_SHARED() {
  if (!stepped_) return;
  release_process();
  take_process(HELD_ALONE);
}

}  // namespace revaro
