// A read-only cache handle following the commits of its device's writers.
#include <atomic>

#include "cache/lru.h"
#include "cache/lru_file.h"
#include "cache/lru_lookup.h"
#include "cache/lru_sites.h"
#include "cache/lru_track.h"

namespace revaro {

namespace {

// The count at word now, loaded after every read made before (the
// writer's side orders its changes after the count fully).
int64_t load_count(const uint64_t* word) {
  std::atomic_thread_fence(std::memory_order_acquire);
  const uint64_t c =
      std::atomic_ref<const uint64_t>(*word).load(std::memory_order_acquire);
  return static_cast<int64_t>(c & INT64_MAX);
}

// Drops every cached block and what the handle knows of the device.
void drop_blocks(LRU_FILE* file) {
  // A discarded block becomes the oldest, so the newest is a cached one
  // until none is left.
  for (uint16_t i = 0; i < file->buffers_in_use; ++i) {
    BLOCK_ENTRY* e = file->newest;
    if (e == nullptr || e->block < 0) break;
    lru_discard(file, e);
  }
  for (int64_t& slot : file->passed) slot = -1;
  file->long_read_end = -1;
  track_forget(file);
}

}  // namespace

int64_t lru_follow(int16_t handle, uint16_t how) {
  LRU_FILE* file = lru_record(handle);
  if (file == nullptr) return lru_report(LRU_FOLLOW_FAILED);
  if (!file->follows || file->written) return 0;
  // A look after a follow that went to the device goes there too, to end
  // what that follow may hold.
  const bool quick = how == 0 || (how == FOLLOW_LOOK && file->quiet);
  file->quiet = false;
  if (quick && file->seen >= 0 && file->seen_word != nullptr) {
    const int64_t now = load_count(file->seen_word);
    file->quiet = how == 0 && now == file->seen;
    if (now == file->seen) return now;
  }
  if ((how & FOLLOW_STALE) != 0) file->seen = -1;
  const int64_t before = file->seen;
  const uint64_t* word = nullptr;
  const int64_t now = file->device->follow(file->device_handle, how, &word);
  if (now < 0) return lru_report(LRU_FOLLOW_FAILED);
  if ((how & FOLLOW_LOOK) != 0) return now;
  file->seen_word = word;
  // Blocks cached while the count was odd are of the commit before it.
  if (before >= 0 && (now & ~int64_t{1}) == (before & ~int64_t{1})) {
    file->seen = now;
    return now;
  }
  file->seen = -1;
  drop_blocks(file);
  const int64_t length = track_length(file);
  if (length < 0) return lru_report(LRU_FOLLOW_FAILED);
  file->length = length;
  file->seen = now;
  return now;
}

LRU_QUIET lru_read_quiet(int16_t handle, void* buffer, uint16_t count,
                         uint16_t* got) {
  LRU_FILE* file = lru_record(handle);
  if (file == nullptr) return LRU_QUIET::UNREAD;
  if (!file->follows || file->written) {
    *got = lru_read_record(file, buffer, count);
    return LRU_QUIET::READ;
  }
  const uint64_t* word = file->seen_word;
  if (file->seen < 0 || word == nullptr || load_count(word) != file->seen) {
    return LRU_QUIET::UNREAD;
  }
  *got = lru_read_record(file, buffer, count);
  // As after a look that found the count as it was.
  file->quiet = false;
  return load_count(word) == file->seen ? LRU_QUIET::READ : LRU_QUIET::MOVED;
}

}  // namespace revaro
