#include "compressed/cf_behind.h"

#include <atomic>
#include <cstring>
#include <new>

#include "base/memory.h"
#include "base/workers.h"

namespace revaro {

namespace {

enum SLOT_STATE : uint8_t {
  SLOT_FREE,    // holds nothing; its buffers belong to the writer
  SLOT_QUEUED,  // waits for a thread
  SLOT_BUSY,    // a thread (or the writer) packs it
  SLOT_DONE,    // packed, waiting to be stored
};

// Waits for a slot a writer spends relaxing before it sleeps: a block's
// packing takes from some ten microseconds up, and a wake-up about as long.
constexpr uint16_t WAIT_SPINS = WORKERS_SPINS;

// A slot's number and block are written by the writer while it is free;
// its packed bytes and length by whoever took it to busy. Its state, and
// the ring's head and count, change under the workers' lock only, which
// orders every hand-over; the state and the count of queued slots may be
// looked at without it.
struct BEHIND_SLOT {
  int64_t n;
  std::atomic<uint8_t> state;
  uint32_t packed_length;
  uint8_t* block;
  uint8_t* packed;
};

}  // namespace

struct CF_BEHIND {
  WORKERS* workers;
  CF_PACK_FN pack;
  CF_PACKING packing;
  uint16_t count;  // slots, a ring: queued ones from head on, in order
  uint16_t head;
  uint16_t used;
  std::atomic<uint16_t> queued;  // slots waiting for a thread
  // Threads relaxing for work, each sure to look for queued slots (under
  // the lock) before it sleeps: a slot they will take needs no wake-up.
  std::atomic<uint16_t> spinning;
  BEHIND_SLOT slots[CF_BEHIND_MAX + 1];
};

namespace {

BEHIND_SLOT* at(CF_BEHIND* b, uint16_t i) {
  return &b->slots[(b->head + i) % b->count];
}

// Takes queued slot s to busy. Called holding the lock.
BEHIND_SLOT* take(CF_BEHIND* b, BEHIND_SLOT* s) {
  s->state = SLOT_BUSY;
  b->queued.fetch_sub(1);
  return s;
}

// The oldest queued slot no one packs yet, taken to busy; null when none.
// Called holding the lock.
BEHIND_SLOT* claim(CF_BEHIND* b) {
  for (uint16_t i = 0; i < b->used; ++i) {
    BEHIND_SLOT* s = at(b, i);
    if (s->state == SLOT_QUEUED) return take(b, s);
  }
  return nullptr;
}

// Packs slot s, taken to busy, outside the lock; returns holding it, s
// done and the waiters told.
void pack_slot(CF_BEHIND* b, BEHIND_SLOT* s) {
  workers_unlock(b->workers);
  const uint32_t length = b->pack(b->packing, s->block, s->packed);
  workers_lock(b->workers);
  s->packed_length = length;
  s->state = SLOT_DONE;
  workers_wake_done(b->workers);
}

// A thread: packs queued slots, oldest first, until told to stop; with
// none queued it relaxes a while (the writer queues the next block about a
// block's packing later), then sleeps.
void run(WORKERS* workers, void* context) {
  auto* b = static_cast<CF_BEHIND*>(context);
  uint16_t spins = 0;
  workers_lock(workers);
  while (!workers_stopping(workers)) {
    BEHIND_SLOT* s = claim(b);
    if (s != nullptr) {
      pack_slot(b, s);
      spins = 0;
    } else if (spins < WORKERS_SPINS) {
      b->spinning.fetch_add(1);
      workers_unlock(workers);
      while (spins < WORKERS_SPINS && b->queued.load() == 0 &&
             !workers_stopping(workers)) {
        workers_relax();
        ++spins;
      }
      b->spinning.fetch_sub(1);
      workers_lock(workers);
    } else {
      workers_wait_work(workers);
      spins = 0;
    }
  }
  workers_unlock(workers);
}

void release(CF_BEHIND* b) {
  workers_stop(b->workers);
  for (uint16_t i = 0; i < b->count; ++i) {
    if (b->slots[i].block != nullptr) mem_free(b->slots[i].block);
    if (b->slots[i].packed != nullptr) mem_free(b->slots[i].packed);
  }
  b->~CF_BEHIND();
  mem_free(b);
}

// Stores the oldest queued slot once it is packed (packing it here when no
// thread has begun on it), and frees it: 0, or -1 with it kept
// at the head.
int16_t store_oldest(CF_BEHIND* b, CF_PLACE_FN place, void* file) {
  BEHIND_SLOT* s = at(b, 0);
  uint16_t spins = 0;
  while (s->state.load() == SLOT_BUSY && spins < WAIT_SPINS) {
    workers_relax();
    ++spins;
  }
  workers_lock(b->workers);
  while (s->state != SLOT_DONE) {
    // The oldest no thread has begun is packed here rather than waited
    // for; a younger one is left to the threads, whose packing the writer
    // would otherwise hold up storing the oldest. Beside a single thread
    // (two slots) the writer is the second packer: it takes the younger
    // one too, which is faster than leaving one thread to do it all.
    BEHIND_SLOT* q = nullptr;
    if (s->state == SLOT_QUEUED) {
      pack_slot(b, take(b, s));
    } else if (b->count == 2 && (q = claim(b)) != nullptr) {
      pack_slot(b, q);
    } else {
      workers_wait_done(b->workers);
    }
  }
  workers_unlock(b->workers);
  const CF_BEHIND_BLOCK block = {s->n, s->block, s->packed, s->packed_length};
  if (place(file, block) != 0) return -1;
  workers_lock(b->workers);
  s->state = SLOT_FREE;
  b->head = static_cast<uint16_t>((b->head + 1) % b->count);
  --b->used;
  workers_unlock(b->workers);
  return 0;
}

}  // namespace

CF_BEHIND* cf_behind_start(uint16_t threads, uint32_t block_room,
                           uint32_t packed_room, CF_PACK_FN pack,
                           const CF_PACKING& packing) {
  if (threads == 0 || threads > CF_BEHIND_MAX) return nullptr;
  void* memory = mem_alloc(sizeof(CF_BEHIND));
  if (memory == nullptr) return nullptr;
  auto* b = new (memory) CF_BEHIND;
  b->workers = nullptr;
  b->pack = pack;
  b->packing = packing;
  b->count = static_cast<uint16_t>(threads + 1);
  b->head = 0;
  b->used = 0;
  b->queued = 0;
  b->spinning = 0;
  for (uint16_t i = 0; i < b->count; ++i) {
    BEHIND_SLOT& s = b->slots[i];
    s.n = -1;
    s.state = SLOT_FREE;
    s.packed_length = 0;
    s.block = static_cast<uint8_t*>(mem_alloc_wide(block_room));
    s.packed = static_cast<uint8_t*>(mem_alloc_wide(packed_room));
  }
  for (uint16_t i = 0; i < b->count; ++i) {
    if (b->slots[i].block == nullptr || b->slots[i].packed == nullptr) {
      release(b);
      return nullptr;
    }
  }
  b->workers = workers_start(threads, run, b);
  if (b->workers == nullptr) {
    release(b);
    return nullptr;
  }
  return b;
}

void cf_behind_stop(CF_BEHIND* behind) {
  if (behind != nullptr) release(behind);
}

bool cf_behind_holds(const CF_BEHIND* behind, int64_t n) {
  for (uint16_t i = 0; i < behind->used; ++i) {
    if (behind->slots[(behind->head + i) % behind->count].n == n) return true;
  }
  return false;
}

bool cf_behind_empty(const CF_BEHIND* behind) { return behind->used == 0; }

int16_t cf_behind_queue(CF_BEHIND* behind, int64_t n, const uint8_t* block,
                        CF_PLACE_FN place, void* file) {
  if (behind->used == behind->count &&
      store_oldest(behind, place, file) != 0) {
    return -1;
  }
  BEHIND_SLOT* s = at(behind, behind->used);
  s->n = n;
  std::memcpy(s->block, block, behind->packing.block_size);
  workers_lock(behind->workers);
  s->state = SLOT_QUEUED;
  ++behind->used;
  // A thread asleep is woken only for a slot no relaxing one will take.
  if (behind->queued.fetch_add(1) + 1 > behind->spinning.load()) {
    workers_wake_one(behind->workers);
  }
  workers_unlock(behind->workers);
  return 0;
}

int16_t cf_behind_drain(CF_BEHIND* behind, CF_PLACE_FN place, void* file) {
  while (behind->used > 0) {
    if (store_oldest(behind, place, file) != 0) return -1;
  }
  return 0;
}

}  // namespace revaro
