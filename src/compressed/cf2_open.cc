// Opening, creating and closing format-2 files, and what a handle holds.
#include <cstring>

#include "base/memory.h"
#include "compressed/cf.h"
#include "compressed/cf2.h"
#include "compressed/cf2_block.h"
#include "compressed/cf2_dict.h"
#include "compressed/cf2_file.h"
#include "compressed/cf2_map.h"
#include "compressed/cf2_sites.h"
#include "compressed/cf_format.h"
#include "compressed/cf_report.h"
#include "compressed/cf_state.h"
#include "compressed/cf_store_device.h"
#include "records/hf.h"
#include "records/hf_layout.h"

namespace revaro {

namespace {

void reset(CF2_FILE* file) {
  std::memset(file, 0, sizeof *file);
  file->store = -1;
  file->current = -1;
  file->compress = cf_config().compress;
  file->decompress = cf_config().decompress;
  file->compacting = cf_config().compacting;
  file->behind_threads = cf_config().ahead_threads;
}

// A created file: the store was empty, its first 64 bytes are zeros.
bool fresh_head(const uint8_t* bytes) {
  for (uint32_t i = 0; i < CF2_END_WORD; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// The report of a dictionary that could not be had.
int16_t dictionary_failed(CF2_DICT_RESULT r) {
  switch (r) {
    case CF2_DICT_DAMAGED:
      return cf_report(CF2_BAD_DICTIONARY);
    case CF2_DICT_NO_MEMORY:
      return cf_report(CF2_NO_DICTIONARY_MEMORY);
    case CF2_DICT_WRITE_FAILED:
      return cf_report(CF2_DICTIONARY_WRITE_FAILED);
    default:
      return cf_report(CF2_DICTIONARY_READ_FAILED);
  }
}

// Reads and checks the header and loads the dictionary it names, or starts
// a new header for a created file: 0, or -1 after a report. Nothing of a
// refused header is kept.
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
  if (file->header.dictionary == 0) return 0;
  const CF2_DICT_RESULT r =
      cf2_dict_load(file->store, file->header,
                    (mode & MODE_READ_WRITE) != 0, &file->dict);
  return r == CF2_DICT_LOADED ? 0 : dictionary_failed(r);
}

// The block buffers for the header's block size, in place of any held.
// 0, or -1 after a report.
int16_t make_buffers(CF2_FILE* file) {
  if (file->block != nullptr) mem_free(file->block);
  if (file->packed != nullptr) mem_free(file->packed);
  const uint32_t size = file->header.block_size;
  file->block = static_cast<uint8_t*>(mem_alloc_wide(cf2_block_room(size)));
  file->packed = static_cast<uint8_t*>(mem_alloc_wide(cf2_packed_room(size)));
  if (file->block == nullptr || file->packed == nullptr) {
    return cf_report(CF2_NO_BLOCK_BUFFER);
  }
  return 0;
}

int16_t open_store(CF2_FILE* file, const char* path, uint16_t mode,
                   uint16_t permission) {
  file->store = hf_open_wide(path, mode, permission, CF_STORE_DEVICE, 0);
  if (file->store == -1) return cf_report(CF2_STORE_OPEN_FAILED);
  file->writable = (mode & MODE_READ_WRITE) != 0 ? 1 : 0;
  file->state = -1;
  if (file->writable == 0) {
    // Loaded from the commit the store's open found: later calls compare.
    const int64_t c = cf_store_follow(file->store, 0, nullptr);
    if (c < 0) return cf_report(CF2_FOLLOW_FAILED);
    file->follows = 1;
    file->state = c & ~int64_t{1};
  }
  if (take_header(file, mode) != 0) return -1;
  // A created file gets the dictionary new files get, written first; the
  // store grows by its record in one chunk.
  if (file->header_dirty != 0) {
    const uint32_t record = cf2_dict_configured_size() + CF2_DICT_SUM_BYTES;
    const uint32_t block = file->header.block_size;
    cf_store_gap_limit(file->store,
                       cf2_store_gap_limit(record > block ? record : block));
    const CF2_DICT_RESULT r =
        cf2_dict_create(file->store, &file->header, &file->dict);
    if (r != CF2_DICT_LOADED) return dictionary_failed(r);
  }
  cf_store_gap_limit(file->store, cf2_store_gap_limit(file->header.block_size));
  return make_buffers(file);
}

// The header, dictionary, map pages and held block of the store's latest
// commit in place of those held. 0, or -1 after a report.
int16_t reload(CF2_FILE* file) {
  cf2_forget_map(file);
  cf2_dict_release(file->dict);
  file->dict = nullptr;
  file->current = -1;
  file->block_dirty = 0;
  const uint32_t block_size = file->header.block_size;
  if (take_header(file, MODE_OPEN_READ) != 0) return -1;
  // A file re-created with another block size needs buffers of its size.
  if (file->header.block_size == block_size) return 0;
  cf_store_gap_limit(file->store, cf2_store_gap_limit(file->header.block_size));
  return make_buffers(file);
}

}  // namespace

int64_t cf2_store_gap_limit(uint32_t largest) {
  const uint32_t chunk = largest > 65536 ? largest : 65536;
  return int64_t{2} * chunk;
}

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

int64_t cf2_follow(int16_t handle, uint16_t how, const uint64_t** word) {
  if (word != nullptr) *word = nullptr;
  CF2_FILE* file = cf2_file(handle);
  if (file == nullptr) return cf_report(CF2_NOT_OPEN);
  if (file->follows == 0) return 0;
  const int64_t c = cf_store_follow(file->store, how, word);
  if (c < 0) return cf_report(CF2_FOLLOW_FAILED);
  if ((how & FOLLOW_LOOK) != 0) return c;
  const int64_t state = c & ~int64_t{1};
  if ((how & FOLLOW_STALE) == 0 && state == file->state) return c;
  // What is held is of another commit, or was read beside a change.
  file->state = -1;
  if (reload(file) != 0) return -1;
  file->state = state;
  return c;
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
  cf2_dict_release(file->dict);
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
  bytes += cf2_cache_bytes(&file->map_cache);
  // The dictionary every handle of the file shares, in each.
  bytes += cf2_dict_memory(file->dict);
  return bytes;
}

}  // namespace revaro
