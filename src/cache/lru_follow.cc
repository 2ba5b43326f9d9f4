// A read-only cache handle following the commits of other handles.
#include "cache/lru.h"
#include "cache/lru_file.h"
#include "cache/lru_lookup.h"
#include "cache/lru_sites.h"
#include "cache/lru_track.h"

namespace revaro {

int16_t lru_follow(int16_t handle) {
  LRU_FILE* file = lru_record(handle);
  if (file == nullptr || !file->read_only || file->written ||
      file->device->refresh == nullptr) {
    return 0;
  }
  const int64_t now = file->device->refresh(file->device_handle);
  if (now < 0) return lru_report(LRU_FOLLOW_FAILED);
  if (now == file->refreshes) return 0;
  // Every cached block goes; a discarded one becomes the oldest, so the
  // newest is a cached one until none is left.
  for (uint16_t i = 0; i < file->buffers_in_use; ++i) {
    BLOCK_ENTRY* e = file->newest;
    if (e == nullptr || e->block < 0) break;
    lru_discard(file, e);
  }
  for (int32_t& slot : file->passed) slot = -1;
  file->long_read_end = -1;
  track_forget(file);
  const int32_t length = track_length(file);
  if (length < 0) return lru_report(LRU_FOLLOW_FAILED);
  file->length = length;
  file->refreshes = now;
  return 0;
}

}  // namespace revaro
