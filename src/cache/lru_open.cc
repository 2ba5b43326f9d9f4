// Creating and destroying cache handles.
#include "cache/lru.h"
#include "cache/lru_file.h"
#include "cache/lru_sites.h"
#include "cache/lru_track.h"
#include "base/memory.h"

namespace revaro {

namespace {

// Everything of an open after the handle was taken: sizes the cache, opens
// the device, creates the buffer pool and measures the device's length.
// 0, or -1 after a report.
int16_t set_up(LRU_FILE* file, const char* path, uint16_t mode,
               uint16_t permission) {
  // The settings are read now and the resulting sizes are stored in the handle, so a later
  // lru_configure affects only later opens.
  const LRU_SETTINGS& settings = lru_settings();
  const int16_t sized =
      lru_size_handle(file, settings.block_size, settings.cache_kb);
  if (sized == LRU_NO_BLOCK_SIZE) {
    return lru_report(LRU_BAD_BLOCK_SIZE);
  }
  if (sized == LRU_NO_BUFFER) return lru_report(LRU_CACHE_TOO_SMALL);
  const DEVICE_OPS* device = file->device;
  file->read_only = (mode & MODE_READ_WRITE) == 0;
  // From here on a device_handle other than -1 tells lru_close that there is a device to flush and
  // close.
  file->device_handle = device->open(path, mode, permission);
  if (file->device_handle == -1) {
    return lru_report(LRU_DEVICE_OPEN_FAILED);
  }
  // The pool goes through file->pool rather than the return value alone: pool_op stores it before
  // allocating chunks, so after a partial failure lru_close can still free what was made.
  if (file->pool_hook(POOL_CREATE, file->buffer_count, file->block_size,
                      &file->pool) == nullptr) {
    return lru_report(LRU_NO_POOL);
  }
  file->follows = file->read_only && device->follow != nullptr;
  file->seen = file->follows
                   ? device->follow(file->device_handle, 0, &file->seen_word)
                   : 0;
  if (file->seen < 0) return lru_report(LRU_FOLLOW_FAILED);
  // Both wide calls are needed for 64-bit positions; with either missing, positions stop at
  // 2147483647, the most the narrow call takes.
  file->reach = device->seek_wide != nullptr && device->truncate_wide != nullptr
                    ? INT64_MAX
                    : INT32_MAX;
  file->length = track_device_seek(file, 0, DEVICE_SEEK_END);
  if (file->length == -1) return lru_report(LRU_OPEN_SEEK_END_FAILED);
  // Measuring the length left the device at its end; this returns it to 0, which makes the
  // device_position stored below true. track_device_seek itself records neither value.
  if (track_device_seek(file, 0, DEVICE_SEEK_SET) == -1) {
    return lru_report(LRU_OPEN_SEEK_START_FAILED);
  }
  file->device_length = file->length;
  file->device_position = 0;
  return 0;
}

}  // namespace

// A pool hook serves one open: it is copied into the handle, and each way out puts pool_op back.
int16_t lru_open(const char* path, uint16_t mode, uint16_t permission) {
  POOL_HOOK& hook = lru_pool_hook();
  if (hook == nullptr) hook = pool_op;
  const int16_t handle = slot_acquire(&lru_slots(), SLOT_ANY, sizeof(LRU_FILE),
                                      mem_alloc, mem_free);
  if (handle == -1) {
    hook = pool_op;
    return lru_report(LRU_NO_HANDLE_SLOT);
  }
  LRU_FILE* file = lru_record(handle);
  *file = LRU_FILE{};
  file->device = lru_settings().device;
  // Set before set_up can fail, so that lru_close skips the flush and close of a device that was
  // never opened.
  file->device_handle = -1;
  file->pool_hook = hook;
  for (int64_t& n : file->passed) n = -1;
  file->long_read_end = -1;
  track_forget(file);
  if (set_up(file, path, mode, permission) != 0) {
    lru_close(handle);
    hook = pool_op;
    return -1;
  }
  hook = pool_op;
  return handle;
}

// The handle is gone whatever the result: a failed flush does not stop the teardown, and blocks it
// could not write are lost with the pool.
int16_t lru_close(int16_t handle) {
  LRU_FILE* file = lru_record(handle);
  if (file == nullptr) return lru_report(LRU_CLOSE_NOT_OPEN);
  int16_t result = 0;
  if (file->device_handle != -1) {
    // The flush comes first because it walks the tree and takes buffer addresses from the pool,
    // both released below. Its failure takes precedence over one from the device's close.
    result = lru_flush(handle);
    if (file->device->close(file->device_handle) != 0 && result == 0) {
      result = LRU_CLOSE_DEVICE_FAILED;
    }
  }
  tree_free_all(file->root);
  file->root = nullptr;
  file->pool_hook(POOL_DESTROY, file->buffer_count, file->block_size,
                  file->pool);
  // Last, because file points into the slot's record and the pool hook is read from there.
  slot_release(lru_slots(), handle, mem_free);
  return result;
}

}  // namespace revaro
