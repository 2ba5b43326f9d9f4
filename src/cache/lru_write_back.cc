// Writing changed blocks back to the device: one block, every dirty block in
// ascending order, and the cache device's flush.
#include "cache/lru.h"
#include "cache/lru_lookup.h"
#include "cache/lru_sites.h"
#include "cache/lru_track.h"

namespace revaro {

int16_t lru_write_back(LRU_FILE* file, BLOCK_ENTRY* e) {
  const int64_t start = static_cast<int64_t>(e->block) << file->block_shift;
  int64_t count = file->block_size;
  if (start + count > file->length) count = file->length - start;
  if (count > 0) {
    if (track_seek(file, start) == -1) {
      return lru_report(LRU_WRITE_BACK_SEEK_FAILED);
    }
    const uint8_t* buffer = entry_address(file, e);
    if (buffer == nullptr) {
      return lru_report(LRU_WRITE_BACK_NO_ADDRESS);
    }
    const auto n = static_cast<uint16_t>(count);
    if (track_write(file, buffer, n) != n) {
      return lru_report(LRU_WRITE_BACK_FAILED);
    }
  }
  entry_clear_dirty(e);
  return 0;
}

int16_t lru_write_back_all(LRU_FILE* file, TREE_NODE* node) {
  if (node == nullptr) return 0;
  if (lru_write_back_all(file, node->low) != 0) return -1;
  BLOCK_ENTRY* e = node_entry(node);
  if (entry_dirty(e) && lru_write_back(file, e) != 0) return -1;
  return lru_write_back_all(file, node->high);
}

int16_t lru_flush(int16_t handle) {
  LRU_FILE* file = lru_record(handle);
  if (file == nullptr) return lru_report(LRU_FLUSH_NOT_OPEN);
  if (lru_write_back_all(file, file->root) != 0) return -1;
  const DEVICE_OPS* device = file->device;
  if (device->flush == nullptr) return 0;
  // A device's flush may move it (it may write its own records).
  track_forget(file);
  return device->flush(file->device_handle) == 0 ? 0 : -1;
}

}  // namespace revaro
