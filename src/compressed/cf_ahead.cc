#include "compressed/cf_ahead.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <new>

#include "base/memory.h"
#include "base/workers.h"
#include "compressed/cf_map.h"
#include "compressed/cf_sums.h"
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
  uint64_t changes;            // the device's count of changes when queued
  int32_t fd;
  int64_t offset;              // file offset of the record
  std::atomic<uint8_t> state;  // a SLOT_STATE
  uint8_t* packed;             // the stored bytes (block size + slack)
  uint8_t* expanded;           // the block expanded (block size + slack)
};

// Blocks handed over that make one trial (and no fewer than the slots, so
// that a trial that does not pay wastes less than it measured); blocks read
// as usual, before the threads start, that are measured.
constexpr uint32_t TRIAL_BLOCKS = 32;
constexpr uint32_t OWN_BLOCKS = 16;
// Blocks read as usual after a trial that did not pay, at first and at
// most; the span doubles with every trial in a row that does not pay.
constexpr uint32_t PAUSE_FIRST = 64;
constexpr uint32_t PAUSE_LAST = 1024;
// Expanded bytes each thread is given per wake-up: a hand-over costs about
// the same for a small block as for a large one, so small blocks go in
// larger numbers.
constexpr uint32_t REACH_BYTES = 262144;

// What the reader measured: a trial counts the blocks handed over and the
// reader's time on each, weighed against its time on blocks it read as
// usual (a block's time runs from the block before, the caller's work on
// it included).
struct AHEAD_MEASURE {
  int64_t own_ns;       // blocks read as usual: their time, and count
  uint32_t own_blocks;
  int64_t given_ns;     // blocks handed over in this trial: the reader's
  uint32_t given_blocks;  // time, and count
  uint32_t pause;       // blocks left to read as usual
  uint32_t pause_span;  // the next pause after a trial that did not pay
  int64_t last_ns;      // when the block before was done with; 0: not in a run
  bool took;            // the block being read was handed over
  bool warming;         // the trial under way is the first after a start
};

}  // namespace

struct CF_AHEAD {
  WORKERS* workers;
  const DEVICE_OPS* device;           // the store's device, and its handle
  int16_t handle;
  CF_BLOCK_FN expand;
  uint16_t block_size;
  uint16_t count;                     // slots: block m goes in slot m % count
  uint16_t threads;                   // threads to start
  int32_t next;                       // block to queue next; -1: none yet
  std::atomic<int32_t> queued;        // slots waiting for a thread
  std::atomic<int32_t> sleeping;      // threads asleep for want of work
  AHEAD_MEASURE measure;
  AHEAD_SLOT slots[CF_AHEAD_SLOTS];
};

namespace {

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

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
// and buffers. A thread first clears the slot's
// buffer: expanding reads back what it has just written, which is slow in
// memory another processor has read lately (the reader, copying out an
// earlier block), and the clearing takes that memory over at the speed of a
// copy.
void work_on(CF_AHEAD* a, AHEAD_SLOT* s, bool thread) {
  const uint16_t size = a->block_size;
  bool ok = a->device->read_shared(s->fd, s->packed, s->stored, s->offset) ==
            s->stored;
  if (ok && s->stored != size) {
    if (thread) std::memset(s->expanded, 0, size);
    ok = static_cast<uint16_t>(
             a->expand(s->expanded, s->packed, s->stored, size)) == size;
  }
  s->state.store(ok ? SLOT_DONE : SLOT_FAILED);
}

// A thread: works on queued slots, lowest block first, and sleeps as soon
// as none is left (the reader queues in batches, so that a wake-up pays
// for several blocks); returns when told to stop.
void run(WORKERS* workers, void* context) {
  auto* a = static_cast<CF_AHEAD*>(context);
  while (!workers_stopping(workers)) {
    AHEAD_SLOT* s = claim(a);
    if (s != nullptr) {
      work_on(a, s, true);
      continue;
    }
    if (a->queued.load() != 0) {
      workers_relax();  // a slot counted but not yet marked queued
      continue;
    }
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

// Slots for threads reading blocks of size bytes: each thread's reach, and
// one more, within CF_AHEAD_SLOTS.
uint16_t slot_count(uint16_t threads, uint16_t size) {
  const uint32_t reach = (REACH_BYTES + size - 1) / size;
  const uint32_t count = threads * reach + 1;
  return static_cast<uint16_t>(count < CF_AHEAD_SLOTS ? count : CF_AHEAD_SLOTS);
}

// The file's slots, made at the first call, its threads started later (the
// blocks read as usual before them are measured alone); null when they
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
  a->device = hf_device(file->store);
  a->handle = hf_device_handle(file->store);
  a->expand = file->ahead_expand;
  a->block_size = file->header.block_size;
  a->count = slot_count(threads, a->block_size);
  a->next = -1;
  a->queued = 0;
  a->sleeping = 0;
  // The blocks read as usual are measured first.
  a->measure = AHEAD_MEASURE{};
  a->measure.pause = OWN_BLOCKS;
  a->measure.warming = true;
  a->measure.pause_span = PAUSE_FIRST;
  const uint16_t bytes =
      static_cast<uint16_t>(file->header.block_size + CF_BUFFER_SLACK);
  for (uint16_t i = 0; i < CF_AHEAD_SLOTS; ++i) {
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
  a->threads = threads;
  file->ahead = a;
  return a;
}

// The slot meant for block n, or null.
AHEAD_SLOT* slot_for(CF_AHEAD* a, int32_t n) {
  AHEAD_SLOT* s = &a->slots[n % a->count];
  if (s->state.load() != SLOT_FREE && s->block.load() == n) return s;
  return nullptr;
}

// Block m's slot when it may take m: free, done or failed, or queued and
// taken back from the threads; null while a thread works on it.
AHEAD_SLOT* reusable(CF_AHEAD* a, int32_t m) {
  AHEAD_SLOT* s = &a->slots[m % a->count];
  uint8_t state = s->state.load();
  if (state == SLOT_QUEUED &&
      s->state.compare_exchange_strong(state, SLOT_FREE)) {
    a->queued.fetch_sub(1);
    return s;
  }
  return state == SLOT_BUSY ? nullptr : s;
}

// Queues block m in its slot when its record can be read beside the
// store's device. false when the slot is still busy.
bool queue(CF_FILE* file, CF_AHEAD* a, int32_t m) {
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
  const uint64_t changes = a->device->changes(a->handle);
  const int32_t fd =
      a->device->shared_fd(a->handle, offset, offset + entry.stored);
  if (fd < 0) return true;
  AHEAD_SLOT* s = reusable(a, m);
  if (s == nullptr) return false;
  s->block = m;
  s->record = entry.record;
  s->stored = entry.stored;
  s->changes = changes;
  s->fd = fd;
  s->offset = offset;
  a->queued.fetch_add(1);
  s->state.store(SLOT_QUEUED);
  return true;
}

// After block n was read in a sequential run: when half the slots or more
// lie free ahead of n, queues the blocks up to n + count - 1 and wakes the
// sleeping threads once for all of them.
void refill(CF_FILE* file, CF_AHEAD* a, int32_t n) {
  if (a->next <= n || a->next > n + a->count) a->next = n + 1;
  const int32_t end = n + a->count;
  const int32_t limit =
      end < file->header.block_count ? end : file->header.block_count;
  if (a->next >= limit || end - a->next < (a->count + 1) / 2) return;
  while (a->next < limit && queue(file, a, a->next)) ++a->next;
  if (a->sleeping.load() > 0) {
    workers_lock(a->workers);
    workers_wake_work(a->workers);
    workers_unlock(a->workers);
  }
}

// Waits until slot s, busy, is done or failed, working on queued slots
// meanwhile, then waiting a little: true when it is, false when its thread
// is still at it (the thread may have lost its processor; the reader then
// reads the block itself and leaves the slot to the thread).
bool wait_for(CF_AHEAD* a, AHEAD_SLOT* s) {
  uint16_t spin = 0;
  while (s->state.load() == SLOT_BUSY) {
    AHEAD_SLOT* q = claim(a);
    if (q != nullptr) {
      work_on(a, q, false);
    } else if (spin < WORKERS_SPINS) {
      workers_relax();
      ++spin;
    } else {
      return false;
    }
  }
  return true;
}

// Ends a trial of blocks handed over: reading ahead goes on while
// the reader's time on a block handed over stays within
// CF_AHEAD_GAIN_PERCENT of its time on a block read as usual; otherwise the
// blocks after are read as usual for a pause, the longer the more trials
// in a row did not pay.
void judge(AHEAD_MEASURE& m) {
  if (m.warming) {
    // The first trial after a start fills the slots from nothing.
    m.warming = false;
    m.given_ns = 0;
    m.given_blocks = 0;
    return;
  }
  const bool pays = m.given_ns * m.own_blocks * 100 <=
                    m.own_ns * m.given_blocks * CF_AHEAD_GAIN_PERCENT;
  m.given_ns = 0;
  m.given_blocks = 0;
  if (pays) {
    m.pause_span = PAUSE_FIRST;
    return;
  }
  m.pause = m.pause_span;
  m.warming = true;
  m.pause_span = m.pause_span * 2 < PAUSE_LAST ? m.pause_span * 2 : PAUSE_LAST;
}

// Notes the time from the block before to this one, read as usual or
// handed over, when both are of one run: the reader's whole cycle for a
// block, its caller's work on it included.
void note_cycle(CF_AHEAD* a, bool carries_on) {
  AHEAD_MEASURE& m = a->measure;
  const int64_t now = now_ns();
  const int64_t cycle = now - m.last_ns;
  const bool counts = carries_on && m.last_ns != 0;
  m.last_ns = now;
  if (!counts) return;
  if (m.took) {
    m.given_ns += cycle;
    ++m.given_blocks;
    return;
  }
  // Blocks read beside the threads, or after them, are slower than they
  // would be alone: only those before the threads start are measured.
  if (a->workers != nullptr) return;
  m.own_ns += cycle;
  ++m.own_blocks;
}

}  // namespace

bool cf_ahead_possible(const DEVICE_OPS* device) {
  return device != nullptr && device->shared_fd != nullptr &&
         device->read_shared != nullptr && device->changes != nullptr;
}

int16_t cf_ahead_take(CF_FILE* file, int32_t n, const CF_MAP_ENTRY& entry,
                      uint8_t* out) {
  CF_AHEAD* a = file->ahead;
  if (a == nullptr) return 0;
  AHEAD_SLOT* s = slot_for(a, n);
  a->measure.took = false;
  if (s == nullptr) return 0;
  uint8_t expected = SLOT_QUEUED;
  if (s->state.compare_exchange_strong(expected, SLOT_FREE)) {
    // No thread has begun it: the reader reads it as usual, at once.
    a->queued.fetch_sub(1);
    s->block = -1;
    return 0;
  }
  // From here on the block counts as handed over, a wait in vain too.
  a->measure.took = true;
  if (!wait_for(a, s)) return 0;
  const bool usable = s->state.load() == SLOT_DONE &&
                      s->record == entry.record && s->stored == entry.stored &&
                      s->changes == a->device->changes(a->handle);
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
  // A run: each block entered at its first byte, right after the block
  // before it.
  const bool carries_on =
      n == file->ahead_last + 1 &&
      static_cast<int64_t>(file->position) ==
          static_cast<int64_t>(n) * file->header.block_size;
  file->ahead_last = n;
  file->ahead_run = carries_on ? file->ahead_run + 1 : 1;
  CF_AHEAD* a = file->ahead;
  if (a != nullptr) note_cycle(a, carries_on);
  if (file->ahead_run < CF_AHEAD_RUN ||
      static_cast<int64_t>(file->ahead_run) * file->header.block_size <
          CF_AHEAD_RUN_BYTES) {
    return;
  }
  if (a == nullptr) {
    if (file->ahead_threads == 0) return;
    a = ahead_of(file);
    if (a == nullptr) return;
  }
  AHEAD_MEASURE& m = a->measure;
  if (m.given_blocks >= TRIAL_BLOCKS && m.given_blocks >= a->count) judge(m);
  if (m.pause > 0) {
    --m.pause;
    return;
  }
  if (a->workers == nullptr) {
    if (m.own_ns < CF_AHEAD_MIN_BLOCK_NS * m.own_blocks) {
      // Blocks this quick gain nothing from threads: measured afresh after
      // the longest pause.
      m.pause = PAUSE_LAST;
      m.own_ns = 0;
      m.own_blocks = 0;
      return;
    }
    a->workers = workers_start(a->threads, run, a);
    if (a->workers == nullptr) {
      cf_ahead_stop(file);
      return;
    }
  }
  refill(file, a, n);
}

void cf_ahead_stop(CF_FILE* file) {
  if (file->ahead != nullptr) release(file->ahead);
  file->ahead = nullptr;
}

}  // namespace revaro
