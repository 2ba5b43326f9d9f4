// Opening, creating and closing format-2 files, and what a handle holds.
#include <cstring>

#include "base/memory.h"
#include "compressed/cf.h"
#include "compressed/cf2.h"
#include "compressed/cf2_block.h"
#include "compressed/cf2_file.h"
#include "compressed/cf2_map.h"
#include "compressed/cf2_sites.h"
#include "compressed/cf_format.h"
#include "compressed/cf_report.h"
#include "compressed/cf_state.h"
#include "pager/pager.h"
#include "records/hf.h"
#include "records/hf_layout.h"

namespace revaro {

namespace {

// The store grows by one chunk at a time, at most a block's record or a
// page; its pager refuses a write starting further past the end than twice
// that.
int64_t store_gap_limit(uint32_t block_size) {
  const uint32_t chunk = block_size > 65536 ? block_size : 65536;
  return int64_t{2} * chunk;
}

void reset(CF2_FILE* file) {
  std::memset(file, 0, sizeof *file);
  file->store = -1;
  file->current = -1;
  file->compress = cf_config().compress;
  file->decompress = cf_config().decompress;
  file->behind_threads = cf_config().ahead_threads;
}

// A created file: the store was empty, its first 64 bytes are zeros.
bool fresh_head(const uint8_t* bytes) {
  for (uint32_t i = 0; i < CF2_END_WORD; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// Reads and checks the header, or starts a new one for a created file: 0,
// or -1 after a report. Nothing of a refused header is kept.
int16_t take_header(CF2_FILE* file, uint16_t mode) {
  const uint64_t size = hf_file_length_wide(file->store);
  if (size == HF_FAILED) return cf_report(CF2_FILE_LENGTH_FAILED);
  uint8_t bytes[CF2_HEADER_SIZE];
  if (size < CF2_HEADER_SIZE || hf_seek_wide(file->store, 0) != 0 ||
      hf_read(file->store, CF2_HEADER_SIZE, bytes) != CF2_HEADER_SIZE) {
    return cf_report(CF2_HEADER_READ_FAILED);
  }
  if ((mode & MODE_CREATE) != 0 && size == CF2_HEADER_SIZE &&
      fresh_head(bytes)) {
    file->header = cf2_empty_header(cf2_configured_block_size());
    file->header_dirty = 1;
    return 0;
  }
  const CF2_FAULT fault = cf2_decode_header(bytes, size, &file->header);
  if (fault == CF2_FAULT_CODEC) return cf_report(CF2_UNKNOWN_CODEC);
  if (fault != CF2_SOUND) return cf_report(CF2_BAD_HEADER);
  if (file->header.block_size > CF2_MAX_HELD_BLOCK) {
    return cf_report(CF2_BLOCK_TOO_LARGE);
  }
  return 0;
}

int16_t open_store(CF2_FILE* file, const char* path, uint16_t mode,
                   uint16_t permission) {
  file->store = hf_open_wide(path, mode, permission, &PAGER_DEVICE, 0);
  if (file->store == -1) return cf_report(CF2_STORE_OPEN_FAILED);
  file->writable = (mode & MODE_READ_WRITE) != 0 ? 1 : 0;
  if (take_header(file, mode) != 0) return -1;
  pager_set_gap_limit(hf_device_handle(file->store),
                      store_gap_limit(file->header.block_size));
  const uint32_t size = file->header.block_size;
  file->block = static_cast<uint8_t*>(mem_alloc_wide(cf2_block_room(size)));
  file->packed = static_cast<uint8_t*>(mem_alloc_wide(cf2_packed_room(size)));
  if (file->block == nullptr || file->packed == nullptr) {
    return cf_report(CF2_NO_BLOCK_BUFFER);
  }
  return 0;
}

}  // namespace

int16_t cf2_open(const char* path, uint16_t mode, uint16_t permission) {
  const int16_t handle = cf2_acquire();
  if (handle < 0) return cf_report(CF2_NO_HANDLE_SLOT);
  reset(cf2_file(handle));
  if (open_store(cf2_file(handle), path, mode, permission) != 0) {
    // Nothing of a failed open is committed.
    cf2_file(handle)->writable = 0;
    cf2_close(handle);
    return -1;
  }
  return handle;
}

int16_t cf2_close(int16_t handle) {
  CF2_FILE* file = cf2_file(handle);
  if (file == nullptr) return cf_report(CF2_NOT_OPEN);
  const int16_t flushed = cf2_flush(handle);
  cf2_behind_end(file);
  const int16_t store = file->store;
  if (file->block != nullptr) mem_free(file->block);
  if (file->packed != nullptr) mem_free(file->packed);
  cf2_release_map(file);
  cf2_release(handle);
  if (store != -1 && hf_close(store) != 0) {
    if (flushed == 0) cf_report(CF2_STORE_CLOSE_FAILED);
    return -1;
  }
  return flushed;
}

int64_t cf2_logical_length(int16_t handle) {
  const CF2_FILE* file = cf2_file(handle);
  if (file == nullptr) return cf_report(CF2_NOT_OPEN);
  return static_cast<int64_t>(file->header.length);
}

int64_t cf2_physical_length(int16_t handle) {
  CF2_FILE* file = cf2_file(handle);
  if (file == nullptr) return cf_report(CF2_NOT_OPEN);
  if (cf2_settle_blocks(file) != 0) return -1;
  const uint64_t end = hf_end_wide(file->store);
  if (end == HF_FAILED) return cf_report(CF2_FILE_LENGTH_FAILED);
  return static_cast<int64_t>(end);
}

uint32_t cf2_block_size(int16_t handle) {
  const CF2_FILE* file = cf2_file(handle);
  return file == nullptr ? 0 : file->header.block_size;
}

uint32_t cf2_handle_bytes(int16_t handle) {
  const CF2_FILE* file = cf2_file(handle);
  if (file == nullptr) return 0;
  uint32_t bytes = sizeof(CF2_FILE) + sizeof(HF_FILE);
  const uint32_t size = file->header.block_size;
  if (file->block != nullptr) bytes += cf2_block_room(size);
  if (file->packed != nullptr) bytes += cf2_packed_room(size);
  for (const CF2_PAGE& page : file->pages) {
    if (page.bytes != nullptr) bytes += CF2_PAGE_BYTES;
  }
  return bytes;
}

}  // namespace revaro
