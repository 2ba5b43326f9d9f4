#include "compressed/cf_ahead.h"

#include <cstring>

#include "base/memory.h"
#include "base/workers.h"
#include "compressed/cf_map.h"
#include "compressed/cf_sums.h"
#include "pager/pager.h"
#include "records/hf.h"
#include "records/hf_layout.h"

namespace revaro {

namespace {

enum SLOT_STATE : uint8_t {
  SLOT_FREE,    // holds nothing; its buffers belong to the reader
  SLOT_QUEUED,  // waits for a thread
  SLOT_BUSY,    // a thread reads and expands it
  SLOT_DONE,    // read and expanded
  SLOT_FAILED,  // the read fell short or the expansion failed
};

struct AHEAD_SLOT {
  int32_t block;      // block it holds or is meant for; -1 once dropped
  uint32_t record;    // the block's map entry when queued
  uint16_t stored;
  uint64_t changes;   // the pager's count of changes when queued
  int32_t fd;
  int64_t offset;     // file offset of the record
  SLOT_STATE state;
  uint8_t* packed;    // the stored bytes (block size + slack)
  uint8_t* expanded;  // the block expanded (block size + slack)
};

}  // namespace

struct CF_AHEAD {
  WORKERS* workers;
  CF_BLOCK_FN expand;
  uint16_t block_size;
  uint16_t count;  // slots, one per thread
  AHEAD_SLOT slots[CF_AHEAD_MAX];
};

namespace {

// The queued slot of the lowest block, or null.
AHEAD_SLOT* next_queued(CF_AHEAD* a) {
  AHEAD_SLOT* best = nullptr;
  for (uint16_t i = 0; i < a->count; ++i) {
    AHEAD_SLOT* s = &a->slots[i];
    if (s->state == SLOT_QUEUED && (best == nullptr || s->block < best->block))
      best = s;
  }
  return best;
}

// A thread: takes queued slots, lowest block first, and reads and expands
// each with nothing but the slot's own fields and buffers.
void run(WORKERS* workers, void* context) {
  auto* a = static_cast<CF_AHEAD*>(context);
  workers_lock(workers);
  for (;;) {
    AHEAD_SLOT* s = nullptr;
    for (uint16_t spin = 0;
         !workers_stopping(workers) && (s = next_queued(a)) == nullptr;
         ++spin) {
      if (spin < WORKERS_SPINS) {
        workers_pause(workers);
      } else {
        workers_wait_work(workers);
      }
    }
    if (s == nullptr) break;
    s->state = SLOT_BUSY;
    const AHEAD_SLOT job = *s;
    const uint16_t size = a->block_size;
    workers_unlock(workers);
    bool ok = pager_read_alone(job.fd, job.packed, job.stored, job.offset) ==
              job.stored;
    if (ok && job.stored != size) {
      ok = static_cast<uint16_t>(a->expand(job.expanded, job.packed,
                                           job.stored, size)) == size;
    }
    workers_lock(workers);
    s->state = ok ? SLOT_DONE : SLOT_FAILED;
    workers_wake_done(workers);
  }
  workers_unlock(workers);
}

void release(CF_AHEAD* a) {
  workers_stop(a->workers);
  for (uint16_t i = 0; i < a->count; ++i) {
    if (a->slots[i].packed != nullptr) mem_free(a->slots[i].packed);
    if (a->slots[i].expanded != nullptr) mem_free(a->slots[i].expanded);
  }
  mem_free(a);
}

// The file's slots and threads, made at the first call; null when they
// cannot be had (the file then reads nothing ahead).
CF_AHEAD* ahead_of(CF_FILE* file) {
  if (file->ahead != nullptr) return file->ahead;
  const uint16_t threads =
      file->ahead_threads < CF_AHEAD_MAX ? file->ahead_threads : CF_AHEAD_MAX;
  file->ahead_threads = 0;  // one attempt only
  auto* a = static_cast<CF_AHEAD*>(mem_alloc(sizeof(CF_AHEAD)));
  if (a == nullptr) return nullptr;
  std::memset(a, 0, sizeof *a);
  a->expand = file->ahead_expand;
  a->block_size = file->header.block_size;
  a->count = threads;
  const uint16_t bytes =
      static_cast<uint16_t>(file->header.block_size + CF_BUFFER_SLACK);
  for (uint16_t i = 0; i < threads; ++i) {
    AHEAD_SLOT& s = a->slots[i];
    s.block = -1;
    s.packed = static_cast<uint8_t*>(mem_alloc(bytes));
    s.expanded = static_cast<uint8_t*>(mem_alloc(bytes));
    if (s.packed == nullptr || s.expanded == nullptr) {
      release(a);
      return nullptr;
    }
  }
  a->workers = workers_start(threads, run, a);
  if (a->workers == nullptr) {
    release(a);
    return nullptr;
  }
  file->ahead = a;
  return a;
}

AHEAD_SLOT* slot_for(CF_AHEAD* a, int32_t n) {
  for (uint16_t i = 0; i < a->count; ++i) {
    if (a->slots[i].state != SLOT_FREE && a->slots[i].block == n)
      return &a->slots[i];
  }
  return nullptr;
}

// A slot that may take a new block after block n was read: free, or
// holding a block no read will come to, and not in a thread's hands.
AHEAD_SLOT* reusable(CF_AHEAD* a, int32_t n) {
  AHEAD_SLOT* found = nullptr;
  for (uint16_t i = 0; i < a->count; ++i) {
    AHEAD_SLOT* s = &a->slots[i];
    if (s->state == SLOT_BUSY) continue;
    if (s->state == SLOT_FREE) return s;
    if (s->block <= n && found == nullptr) found = s;
  }
  return found;
}

// Queues block m in a slot when its record can be read beside the pager,
// waking a thread for it. false when no slot is left.
bool queue(CF_FILE* file, CF_AHEAD* a, int32_t n, int32_t m, int16_t device) {
  if (slot_for(a, m) != nullptr) return true;
  const CF_MAP_ENTRY entry = cf_get_entry(file, m);
  if (entry.record < CF_FIRST_RECORD || entry.stored == 0 ||
      entry.stored > a->block_size ||
      static_cast<uint64_t>(entry.record) + entry.stored > file->store_limit) {
    return true;
  }
  const int64_t offset = static_cast<int64_t>(entry.record) + HF_ORIGIN;
  const int32_t fd = pager_shared_fd(device, offset, offset + entry.stored);
  if (fd < 0) return true;
  AHEAD_SLOT* s = reusable(a, n);
  if (s == nullptr) return false;
  s->block = m;
  s->record = entry.record;
  s->stored = entry.stored;
  s->changes = pager_changes(device);
  s->fd = fd;
  s->offset = offset;
  s->state = SLOT_QUEUED;
  workers_wake_one(a->workers);
  return true;
}

}  // namespace

int16_t cf_ahead_take(CF_FILE* file, int32_t n, const CF_MAP_ENTRY& entry,
                      uint8_t* out) {
  CF_AHEAD* a = file->ahead;
  if (a == nullptr) return 0;
  const int16_t device = hf_device_handle(file->store);
  workers_lock(a->workers);
  AHEAD_SLOT* s = slot_for(a, n);
  if (s == nullptr) {
    workers_unlock(a->workers);
    return 0;
  }
  if (s->state == SLOT_QUEUED || s->record != entry.record ||
      s->stored != entry.stored || s->changes != pager_changes(device)) {
    // No thread has begun it, so the reader does it at once; or the file
    // changed since the slot was queued.
    s->block = -1;
    if (s->state == SLOT_QUEUED) s->state = SLOT_FREE;
    workers_unlock(a->workers);
    return 0;
  }
  for (uint16_t spin = 0; s->state == SLOT_BUSY; ++spin) {
    if (spin < WORKERS_SPINS) {
      workers_pause(a->workers);
    } else {
      workers_wait_done(a->workers);
    }
  }
  const bool done = s->state == SLOT_DONE;
  s->state = SLOT_FREE;
  s->block = -1;
  workers_unlock(a->workers);
  if (!done) return 0;
  if (cf_sums_verify(file, n, s->packed, entry.stored) != 0) return -1;
  const uint16_t size = a->block_size;
  std::memcpy(out, entry.stored == size ? s->packed : s->expanded, size);
  return 1;
}

void cf_ahead_after(CF_FILE* file, int32_t n) {
  const bool sequential = n == file->ahead_last + 1;
  file->ahead_last = n;
  if (!sequential) return;
  if (file->ahead == nullptr && file->ahead_threads == 0) return;
  CF_AHEAD* a = ahead_of(file);
  if (a == nullptr) return;
  const int16_t device = hf_device_handle(file->store);
  workers_lock(a->workers);
  for (int32_t m = n + 1; m <= n + a->count && m < file->header.block_count;
       ++m) {
    if (!queue(file, a, n, m, device)) break;
  }
  workers_unlock(a->workers);
}

void cf_ahead_stop(CF_FILE* file) {
  if (file->ahead != nullptr) release(file->ahead);
  file->ahead = nullptr;
}

}  // namespace revaro
