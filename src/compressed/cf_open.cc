// Opening, creating and closing compressed files.
#include "compressed/cf_open.h"

#include <cstring>

#include "base/memory.h"
#include "compressed/cf.h"
#include "compressed/cf_block.h"
#include "compressed/cf_flush.h"
#include "compressed/cf_format.h"
#include "compressed/cf_map.h"
#include "compressed/cf_report.h"
#include "compressed/cf_sites.h"
#include "compressed/cf_state.h"
#include "compressed/cf_ahead.h"
#include "compressed/cf_store_device.h"
#include "compressed/cf_sums.h"
#include "records/hf.h"
#include "records/hf_layout.h"

namespace revaro {

namespace {

// The store grows by one chunk at a time, at most the largest record this
// layer makes with its chunk words: a block's record, or the checksum
// record with room for every block. Its device, when it can, refuses a
// write starting further past the end.
constexpr int64_t CF_BLOCK_RECORD_GAP = 2 * 65536;
constexpr int64_t CF_SUMS_RECORD_GAP =
    static_cast<int64_t>(CF_MAX_BLOCKS) * CF_SUM_SIZE + 2 * HF_WORD;
constexpr int64_t CF_STORE_GAP_LIMIT = CF_SUMS_RECORD_GAP > CF_BLOCK_RECORD_GAP
                                           ? CF_SUMS_RECORD_GAP
                                           : CF_BLOCK_RECORD_GAP;

uint16_t limited_block_size(uint16_t size) {
  if (size < CF_MIN_BLOCK_SIZE) return CF_MIN_BLOCK_SIZE;
  if (size > CF_MAX_BLOCK_SIZE) return CF_MAX_BLOCK_SIZE;
  return size;
}

void reset(CF_FILE* file) {
  std::memset(file, 0, sizeof *file);
  file->store = -1;
  file->current = -1;
  file->ahead_last = -1;
  file->compress = cf_config().compress;
  file->decompress = cf_config().decompress;
}

// A store without a header record: it becomes a new compressed file when
// it holds no record. 0, or -1 after a report.
int16_t create_header(CF_FILE* file, uint16_t mode) {
  if (hf_is_empty(file->store) != 1) {
    return cf_report(CF_CREATE_ON_RECORDS);
  }
  std::memcpy(file->header.magic, CF_MAGIC, sizeof CF_MAGIC);
  file->header.length = 0;
  file->header.block_size = limited_block_size(cf_config().block_size);
  file->header.block_count = 0;
  // A read-only handle has nothing to write unless the file is written.
  if ((mode & MODE_READ_WRITE) == 0) file->header_copy = file->header;
  file->store_limit = CF_EMPTY_STORE_END;
  if (cf_sums_create(file) != 0) return -1;
  file->accepted = 1;
  return 0;
}

// Reads the header record at record and accepts it only when everything it
// claims fits the file; then loads the map. 0, or -1 after a report.
int16_t read_header(CF_FILE* file, uint32_t record, bool* carried_magic) {
  if (hf_seek(file->store, record, DEVICE_SEEK_SET) != record) {
    return cf_report(CF_HEADER_SEEK_FAILED);
  }
  uint8_t bytes[CF_HEADER_SIZE];
  if (hf_read(file->store, CF_HEADER_SIZE, bytes) != CF_HEADER_SIZE) {
    return cf_report(CF_HEADER_READ_FAILED);
  }
  const CF_HEADER header = cf_decode_header(bytes);
  if (std::memcmp(header.magic, CF_MAGIC, CF_MAGIC_COMPARED) != 0) {
    return cf_report(CF_BAD_MAGIC);
  }
  *carried_magic = true;
  // The header is kept only once accepted, so nothing of a refused one can
  // reach the disk.
  const uint16_t size = header.block_size;
  if (size == 0 || size > CF_MAX_BLOCK_SIZE) {
    return cf_report(CF_BAD_BLOCK_SIZE);
  }
  const uint32_t end = cf_store_end(file);
  if (end == HF_FAILED) return cf_report(CF_OPEN_STORE_END_FAILED);
  const uint32_t file_end = hf_seek(file->store, 0, DEVICE_SEEK_END);
  if (file_end == HF_FAILED) {
    return cf_report(CF_FILE_END_SEEK_FAILED);
  }
  const uint64_t map_end =
      static_cast<uint64_t>(end) +
      static_cast<uint64_t>(header.block_count) * CF_ENTRY_SIZE;
  if (end < CF_EMPTY_STORE_END || map_end > file_end) {
    return cf_report(CF_BAD_MAP_PLACE);
  }
  if (record < CF_FIRST_RECORD ||
      static_cast<uint64_t>(record) + CF_HEADER_SIZE > end) {
    return cf_report(CF_BAD_HEADER_PLACE);
  }
  const int64_t capacity = static_cast<int64_t>(header.block_count) * size;
  if (header.length < 0 || header.length > capacity) {
    return cf_report(CF_BAD_LENGTH);
  }
  file->header = header;
  file->header_copy = header;
  file->store_limit = end;
  if (cf_load_map(file, end) != 0) return -1;
  if (cf_sums_load(file, record) != 0) return -1;
  file->accepted = 1;
  return 0;
}

// The block buffers for the header's block size, in place of any held.
// 0, or -1 after a report.
int16_t make_buffers(CF_FILE* file) {
  if (file->block != nullptr) mem_free(file->block);
  if (file->packed != nullptr) mem_free(file->packed);
  file->packed = nullptr;
  const uint16_t buffer = static_cast<uint16_t>(file->header.block_size +
                                                CF_BUFFER_SLACK);
  file->block = static_cast<uint8_t*>(mem_alloc(buffer));
  if (file->block == nullptr) {
    return cf_report(CF_NO_BLOCK_BUFFER);
  }
  file->packed = static_cast<uint8_t*>(mem_alloc(buffer));
  if (file->packed == nullptr) {
    return cf_report(CF_NO_PACKED_BUFFER);
  }
  return 0;
}

// The header record's place, then the header found there (or a new one
// for a store without one). 0, or -1 after a report.
int16_t load_header(CF_FILE* file, uint16_t mode, bool* carried_magic) {
  const uint32_t record = hf_get_client_word(file->store);
  if (record == HF_FAILED) {
    return cf_report(CF_HEADER_WORD_READ_FAILED);
  }
  return record == 0 ? create_header(file, mode)
                     : read_header(file, record, carried_magic);
}

// Everything of cf_open after the handle was taken: 0, or -1 after a
// report.
int16_t open_store(CF_FILE* file, const char* path, uint16_t mode,
                   uint16_t permission, const DEVICE_OPS* device,
                   bool* carried_magic) {
  file->store = hf_open(path, mode, permission, device, 0);
  if (file->store == -1) return cf_report(CF_STORE_OPEN_FAILED);
  cf_store_gap_limit(file->store, CF_STORE_GAP_LIMIT);
  if ((mode & MODE_READ_WRITE) == 0 && device->follow != nullptr) {
    // Loaded from the commit the store's open found: later calls compare.
    const int64_t c = cf_store_follow(file->store, 0, nullptr);
    if (c < 0) return cf_report(CF_REFRESH_FAILED);
    file->follows = true;
    file->state = c & ~int64_t{1};
  }
  if (load_header(file, mode, carried_magic) != 0) return -1;
  return make_buffers(file);
}

}  // namespace

int16_t cf_open_file(const char* path, uint16_t mode, uint16_t permission,
                     const DEVICE_OPS* device, bool* carried_magic) {
  *carried_magic = false;
  const int16_t handle =
      slot_acquire(cf_table(), SLOT_ANY, sizeof(CF_FILE), mem_alloc, mem_free);
  if (handle < 0) return cf_report(CF_NO_HANDLE_SLOT);
  reset(cf_file(handle));
  cf_file(handle)->compacting = cf_config().compacting;
  cf_file(handle)->behind_threads = cf_config().ahead_threads;
  if (cf_ahead_possible(device)) {
    cf_file(handle)->ahead_threads = cf_config().ahead_threads;
    cf_file(handle)->ahead_expand = cf_config().ahead_expand;
  }
  if (open_store(cf_file(handle), path, mode, permission, device,
                 carried_magic) != 0) {
    cf_close(handle);
    return -1;
  }
  return handle;
}

int16_t cf_open(const char* path, uint16_t mode, uint16_t permission) {
  bool carried_magic = false;
  return cf_open_file(path, mode, permission, CF_STORE_DEVICE, &carried_magic);
}

int16_t cf_reload(CF_FILE* file) {
  cf_ahead_stop(file);
  cf_release_map(file);
  cf_sums_release(file);
  const int16_t store = file->store;
  uint8_t* block = file->block;
  uint8_t* packed = file->packed;
  const bool follows = file->follows;
  const int32_t position = file->position;
  const uint16_t threads = file->ahead_threads;
  const CF_BLOCK_FN expand = file->ahead_expand;
  const CF_BLOCK_FN compress = file->compress;
  const CF_BLOCK_FN decompress = file->decompress;
  const uint16_t block_size = file->header.block_size;
  const uint8_t compacting = file->compacting;
  reset(file);
  file->compacting = compacting;
  file->compress = compress;
  file->decompress = decompress;
  file->store = store;
  file->block = block;
  file->packed = packed;
  file->follows = follows;
  file->state = -1;
  file->position = position;
  file->ahead_threads = threads;
  file->ahead_expand = expand;
  bool carried_magic = false;
  if (load_header(file, MODE_OPEN_READ, &carried_magic) != 0) return -1;
  if (file->header.block_size == block_size) return 0;
  // A file re-created with another block size needs buffers of its size.
  return make_buffers(file);
}

int16_t cf_close(int16_t handle) {
  CF_FILE* file = cf_file(handle);
  if (file == nullptr) return cf_report(CF_CLOSE_NOT_OPEN);
  const int16_t flushed = cf_flush_file(file);
  cf_ahead_stop(file);
  cf_behind_end(file);
  const int16_t store = file->store;
  if (file->block != nullptr) mem_free(file->block);
  if (file->packed != nullptr) mem_free(file->packed);
  cf_release_map(file);
  cf_sums_release(file);
  slot_release(*cf_table(), handle, mem_free);
  if (store != -1 && hf_close(store) != 0) {
    if (flushed == 0) cf_report(CF_STORE_CLOSE_FAILED);
    return -1;
  }
  return flushed;
}

}  // namespace revaro
