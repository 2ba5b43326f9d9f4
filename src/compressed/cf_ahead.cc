#include "compressed/cf_ahead.h"

#include <atomic>
#include <cstring>
#include <new>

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
  SLOT_FREE,    // holds nothing; its fields and buffers belong to the reader
  SLOT_QUEUED,  // waits for a thread
  SLOT_BUSY,    // a thread (or the reader) reads and expands it
  SLOT_DONE,    // read and expanded
  SLOT_FAILED,  // the read fell short or the expansion failed
};

// A slot's fields other than its state and block are written by the reader
// only while no thread may take it (free, done or failed), and read by a
// thread only after it took the slot from queued to busy.
struct AHEAD_SLOT {
  std::atomic<int32_t> block;  // block it holds or is meant for; -1: none
  uint32_t record;             // the block's map entry when queued
  uint16_t stored;
  uint64_t changes;            // the pager's count of changes when queued
  int32_t fd;
  int64_t offset;              // file offset of the record
  std::atomic<uint8_t> state;  // a SLOT_STATE
  uint8_t* packed;             // the stored bytes (block size + slack)
  uint8_t* expanded;           // the block expanded (block size + slack)
};

}  // namespace

struct CF_AHEAD {
  WORKERS* workers;
  CF_BLOCK_FN expand;
  uint16_t block_size;
  uint16_t count;                     // slots: one per thread, and one more
  std::atomic<int32_t> queued;        // slots waiting for a thread
  std::atomic<int32_t> sleeping;      // threads asleep for want of work
  std::atomic<bool> reader_waiting;   // the reader sleeps for a slot
  AHEAD_SLOT slots[CF_AHEAD_MAX + 1];
};

namespace {

// Takes the queued slot of the lowest block from queued to busy; null when
// none is queued.
AHEAD_SLOT* claim(CF_AHEAD* a) {
  for (;;) {
    AHEAD_SLOT* best = nullptr;
    for (uint16_t i = 0; i < a->count; ++i) {
      AHEAD_SLOT* s = &a->slots[i];
      if (s->state.load() == SLOT_QUEUED &&
          (best == nullptr || s->block.load() < best->block.load())) {
        best = s;
      }
    }
    if (best == nullptr) return nullptr;
    uint8_t expected = SLOT_QUEUED;
    if (best->state.compare_exchange_strong(expected, SLOT_BUSY)) {
      a->queued.fetch_sub(1);
      return best;
    }
  }
}

// Reads and expands slot s, taken to busy, with nothing but its own fields
// and buffers, and tells a sleeping reader. A thread first clears the slot's
// buffer: expanding reads back what it has just written, which is slow in
// memory another processor has read lately (the reader, copying out an
// earlier block), and the clearing takes that memory over at the speed of a
// copy.
void work_on(CF_AHEAD* a, AHEAD_SLOT* s, bool thread) {
  const uint16_t size = a->block_size;
  bool ok = pager_read_alone(s->fd, s->packed, s->stored, s->offset) ==
            s->stored;
  if (ok && s->stored != size) {
    if (thread) std::memset(s->expanded, 0, size);
    ok = static_cast<uint16_t>(
             a->expand(s->expanded, s->packed, s->stored, size)) == size;
  }
  s->state.store(ok ? SLOT_DONE : SLOT_FAILED);
  if (a->reader_waiting.load()) {
    workers_lock(a->workers);
    workers_wake_done(a->workers);
    workers_unlock(a->workers);
  }
}

// A thread: works on queued slots, lowest block first; waits a little for
// more before it sleeps; returns when told to stop.
void run(WORKERS* workers, void* context) {
  auto* a = static_cast<CF_AHEAD*>(context);
  while (!workers_stopping(workers)) {
    AHEAD_SLOT* s = claim(a);
    if (s != nullptr) {
      work_on(a, s, true);
      continue;
    }
    uint16_t spin = 0;
    while (spin < WORKERS_SPINS && a->queued.load() == 0 &&
           !workers_stopping(workers)) {
      workers_relax();
      ++spin;
    }
    if (spin < WORKERS_SPINS) continue;
    workers_lock(workers);
    a->sleeping.fetch_add(1);
    while (!workers_stopping(workers) && a->queued.load() == 0) {
      workers_wait_work(workers);
    }
    a->sleeping.fetch_sub(1);
    workers_unlock(workers);
  }
}

void release(CF_AHEAD* a) {
  workers_stop(a->workers);
  for (uint16_t i = 0; i < a->count; ++i) {
    if (a->slots[i].packed != nullptr) mem_free(a->slots[i].packed);
    if (a->slots[i].expanded != nullptr) mem_free(a->slots[i].expanded);
  }
  a->~CF_AHEAD();
  mem_free(a);
}

// The file's slots and threads, made at the first call; null when they
// cannot be had (the file then reads nothing ahead).
CF_AHEAD* ahead_of(CF_FILE* file) {
  if (file->ahead != nullptr) return file->ahead;
  const uint16_t threads =
      file->ahead_threads < CF_AHEAD_MAX ? file->ahead_threads : CF_AHEAD_MAX;
  file->ahead_threads = 0;  // one attempt only
  void* memory = mem_alloc(sizeof(CF_AHEAD));
  if (memory == nullptr) return nullptr;
  auto* a = new (memory) CF_AHEAD;
  a->workers = nullptr;
  a->expand = file->ahead_expand;
  a->block_size = file->header.block_size;
  a->count = static_cast<uint16_t>(threads + 1);
  a->queued = 0;
  a->sleeping = 0;
  a->reader_waiting = false;
  const uint16_t bytes =
      static_cast<uint16_t>(file->header.block_size + CF_BUFFER_SLACK);
  for (uint16_t i = 0; i <= CF_AHEAD_MAX; ++i) {
    AHEAD_SLOT& s = a->slots[i];
    s.block = -1;
    s.state = SLOT_FREE;
    s.packed = nullptr;
    s.expanded = nullptr;
  }
  for (uint16_t i = 0; i < a->count; ++i) {
    AHEAD_SLOT& s = a->slots[i];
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

// The slot meant for block n, or null.
AHEAD_SLOT* slot_for(CF_AHEAD* a, int32_t n) {
  for (uint16_t i = 0; i < a->count; ++i) {
    if (a->slots[i].state.load() != SLOT_FREE && a->slots[i].block.load() == n)
      return &a->slots[i];
  }
  return nullptr;
}

// A slot that may take a new block after block n was read: free, or done
// with a block the reader has passed or no longer comes near. Queued and
// busy slots are never taken back.
AHEAD_SLOT* reusable(CF_AHEAD* a, int32_t n) {
  AHEAD_SLOT* found = nullptr;
  for (uint16_t i = 0; i < a->count; ++i) {
    AHEAD_SLOT* s = &a->slots[i];
    const uint8_t state = s->state.load();
    if (state == SLOT_FREE) return s;
    const int32_t block = s->block.load();
    if ((state == SLOT_DONE || state == SLOT_FAILED) &&
        (block <= n || block > n + a->count) && found == nullptr) {
      found = s;
    }
  }
  return found;
}

// Queues block m in a slot when its record can be read beside the pager,
// waking a sleeping thread for it. false when no slot is left.
bool queue(CF_FILE* file, CF_AHEAD* a, int32_t n, int32_t m, int16_t device) {
  if (slot_for(a, m) != nullptr) return true;
  const CF_MAP_ENTRY entry = cf_get_entry(file, m);
  if (entry.record < CF_FIRST_RECORD || entry.stored == 0 ||
      entry.stored > a->block_size ||
      static_cast<uint64_t>(entry.record) + entry.stored > file->store_limit) {
    return true;
  }
  const int64_t offset = static_cast<int64_t>(entry.record) + HF_ORIGIN;
  // Counted before the descriptor is asked for: a change that comes after
  // (another handle's transaction starting) makes the slot stale.
  const uint64_t changes = pager_changes(device);
  const int32_t fd = pager_shared_fd(device, offset, offset + entry.stored);
  if (fd < 0) return true;
  AHEAD_SLOT* s = reusable(a, n);
  if (s == nullptr) return false;
  s->block = m;
  s->record = entry.record;
  s->stored = entry.stored;
  s->changes = changes;
  s->fd = fd;
  s->offset = offset;
  a->queued.fetch_add(1);
  s->state.store(SLOT_QUEUED);
  if (a->sleeping.load() > 0) {
    workers_lock(a->workers);
    workers_wake_one(a->workers);
    workers_unlock(a->workers);
  }
  return true;
}

// Waits until slot s, busy, is done or failed: working on queued slots
// meanwhile, then waiting a little, then sleeping.
void wait_for(CF_AHEAD* a, AHEAD_SLOT* s) {
  uint16_t spin = 0;
  while (s->state.load() == SLOT_BUSY) {
    AHEAD_SLOT* q = claim(a);
    if (q != nullptr) {
      work_on(a, q, false);
    } else if (spin < WORKERS_SPINS) {
      workers_relax();
      ++spin;
    } else {
      workers_lock(a->workers);
      a->reader_waiting.store(true);
      while (s->state.load() == SLOT_BUSY) workers_wait_done(a->workers);
      a->reader_waiting.store(false);
      workers_unlock(a->workers);
    }
  }
}

}  // namespace

int16_t cf_ahead_take(CF_FILE* file, int32_t n, const CF_MAP_ENTRY& entry,
                      uint8_t* out) {
  CF_AHEAD* a = file->ahead;
  if (a == nullptr) return 0;
  AHEAD_SLOT* s = slot_for(a, n);
  if (s == nullptr) return 0;
  uint8_t expected = SLOT_QUEUED;
  if (s->state.compare_exchange_strong(expected, SLOT_FREE)) {
    // No thread has begun it: the reader reads it as usual, at once.
    a->queued.fetch_sub(1);
    s->block = -1;
    return 0;
  }
  wait_for(a, s);
  const bool usable = s->state.load() == SLOT_DONE &&
                      s->record == entry.record && s->stored == entry.stored &&
                      s->changes == pager_changes(hf_device_handle(file->store));
  s->block = -1;
  s->state.store(SLOT_FREE);
  // A slot queued before the file changed is dropped.
  if (!usable) return 0;
  if (cf_sums_verify(file, n, s->packed, entry.stored) != 0) return -1;
  const uint16_t size = a->block_size;
  std::memcpy(out, entry.stored == size ? s->packed : s->expanded, size);
  return 1;
}

void cf_ahead_after(CF_FILE* file, int32_t n) {
  const bool sequential = n == file->ahead_last + 1;
  file->ahead_last = n;
  if (!sequential) return;
  if (file->ahead == nullptr &&
      (file->ahead_threads == 0 ||
       file->header.block_size < CF_AHEAD_MIN_BLOCK)) {
    return;
  }
  CF_AHEAD* a = ahead_of(file);
  if (a == nullptr) return;
  const int16_t device = hf_device_handle(file->store);
  for (int32_t m = n + 1; m <= n + a->count && m < file->header.block_count;
       ++m) {
    if (!queue(file, a, n, m, device)) break;
  }
}

void cf_ahead_stop(CF_FILE* file) {
  if (file->ahead != nullptr) release(file->ahead);
  file->ahead = nullptr;
}

}  // namespace revaro
