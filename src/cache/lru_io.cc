// Byte-wise reading and writing through the cache: each call walks its range
// block by block, filling newly assigned buffers from the device when their
// old contents matter.
#include <cstring>

#include "cache/lru.h"
#include "cache/lru_lookup.h"
#include "cache/lru_sites.h"
#include "cache/lru_track.h"

namespace revaro {

namespace {

// The report sites of one path's block fill.
struct FILL_SITES {
  REPORT_SITE seek_end;
  REPORT_SITE seek_start;
  REPORT_SITE read;
};

constexpr FILL_SITES READ_FILL = {LRU_READ_FILL_END_FAILED,
                                  LRU_READ_FILL_SEEK_FAILED,
                                  LRU_READ_FILL_READ_FAILED};
constexpr FILL_SITES WRITE_FILL = {LRU_WRITE_FILL_END_FAILED,
                                   LRU_WRITE_FILL_SEEK_FAILED,
                                   LRU_WRITE_FILL_READ_FAILED};

constexpr uint16_t IO_FAILED = DEVICE_IO_FAILED;

uint16_t io_failure(REPORT_SITE site) {
  return static_cast<uint16_t>(lru_report(site));
}

// Fills buffer with the block that starts at start (below the logical
// length): the bytes the device holds below the logical length, then zeros.
// *whole tells whether the device gave the whole block. 0, or -1 after a
// report.
int16_t fill_block(LRU_FILE* file, uint8_t* buffer, int32_t start,
                   const FILL_SITES& sites, bool* whole) {
  *whole = false;
  const int32_t device_length = track_length(file);
  if (device_length == -1) return lru_report(sites.seek_end);
  uint16_t k = 0;
  if (device_length > start) {
    if (track_seek(file, start) == -1) {
      return lru_report(sites.seek_start);
    }
    const int32_t held =
        (file->length < device_length ? file->length : device_length) - start;
    k = held < file->block_size ? static_cast<uint16_t>(held)
                                : file->block_size;
    if (k != 0 && track_read(file, buffer, k) != k) {
      return lru_report(sites.read);
    }
  }
  *whole = k == file->block_size;
  if (!*whole) std::memset(buffer + k, 0, file->block_size - k);
  return 0;
}

// Whether block n is in the cache.
bool cached(const LRU_FILE* file, int32_t n) {
  if (file->newest != nullptr && file->newest->block == n) return true;
  BLOCK_ENTRY key = {};
  key.block = n;
  return tree_find(file->root, &key, block_entry_cmp) != nullptr;
}

// The whole blocks from the block-aligned position on, within count bytes,
// that the cache does not hold: their bytes in count, 0 when there are
// none or the device does not let reads pass the cache.
uint16_t uncached_run(const LRU_FILE* file, uint16_t count) {
  if (!file->device->reads_bypass) return 0;
  if ((file->position & file->block_mask) != 0) return 0;
  const int32_t first = file->position >> file->block_shift;
  uint32_t bytes = 0;
  while (count - bytes >= file->block_size &&
         !cached(file, first + static_cast<int32_t>(bytes >> file->block_shift))) {
    bytes += file->block_size;
  }
  return static_cast<uint16_t>(bytes);
}

// Reads bytes (whole blocks below the logical length that the cache does not
// hold) from the position straight into out, as filling their buffers would
// give them: the device's bytes below the logical length, then zeros. 0, or
// -1 after a report.
int16_t read_past_cache(LRU_FILE* file, uint8_t* out, uint16_t bytes) {
  const int32_t start = file->position;
  const int32_t device_length = track_length(file);
  if (device_length == -1) return lru_report(READ_FILL.seek_end);
  const int32_t end = file->length < device_length ? file->length
                                                   : device_length;
  uint16_t k = 0;
  if (end > start) {
    k = end - start < bytes ? static_cast<uint16_t>(end - start) : bytes;
    if (track_seek(file, start) == -1) return lru_report(READ_FILL.seek_start);
    if (track_read(file, out, k) != k) return lru_report(READ_FILL.read);
  }
  std::memset(out + k, 0, bytes - k);
  return 0;
}

// Prepares a newly assigned buffer for a write of part of the block at
// start; *stored tells whether the whole block is known to be on the device.
// 0, or -1 after a report.
int16_t prepare_partial(LRU_FILE* file, uint8_t* buffer, int32_t start,
                        bool* stored) {
  *stored = false;
  if (start >= file->length) {
    std::memset(buffer, 0, file->block_size);
    return 0;
  }
  return fill_block(file, buffer, start, WRITE_FILL, stored);
}

// The block holding position and its buffer: *entry and *hit as
// lru_lookup gives them. Null after a reported failure; a freshly assigned
// entry whose buffer has no address is taken out of use.
uint8_t* block_at(LRU_FILE* file, int32_t position, REPORT_SITE address_site,
                  BLOCK_ENTRY** entry, int16_t* hit) {
  BLOCK_ENTRY* e = lru_lookup(file, position >> file->block_shift, hit);
  if (e == nullptr) return nullptr;
  uint8_t* block = entry_address(file, e);
  if (block == nullptr) {
    if (*hit == 0) lru_discard(file, e);
    lru_report(address_site);
    return nullptr;
  }
  *entry = e;
  return block;
}

// A zero-byte write past the logical length: the block that holds the new
// last byte is made dirty, so that the extension reaches the device.
uint16_t extend_without_bytes(LRU_FILE* file) {
  const int32_t last = file->position - 1;
  BLOCK_ENTRY* e;
  int16_t hit;
  uint8_t* buffer = block_at(file, last, LRU_WRITE_NO_ADDRESS, &e, &hit);
  if (buffer == nullptr) return IO_FAILED;
  if (hit == 0) {
    bool stored;
    const int32_t start = last & ~static_cast<int32_t>(file->block_mask);
    if (prepare_partial(file, buffer, start, &stored) != 0) {
      lru_discard(file, e);
      return IO_FAILED;
    }
  }
  entry_set_dirty(e);
  file->length = file->position;
  return 0;
}

// Puts m bytes into a block's buffer at to, marking the block dirty unless
// it is clean, wholly stored and the bytes are already there.
void put_bytes(BLOCK_ENTRY* e, uint8_t* to, const uint8_t* from, uint16_t m,
               bool stored) {
  if (!entry_dirty(e) && stored && std::memcmp(to, from, m) == 0) return;
  std::memcpy(to, from, m);
  entry_set_dirty(e);
}

}  // namespace

uint16_t lru_read(int16_t handle, void* buffer, uint16_t count) {
  LRU_FILE* file = lru_record(handle);
  if (file == nullptr) return io_failure(LRU_READ_NOT_OPEN);
  if (file->position < 0) return io_failure(LRU_READ_BEFORE_START);
  if (static_cast<int64_t>(file->position) + count > file->length) {
    if (file->position >= file->length) return 0;
    count = static_cast<uint16_t>(file->length - file->position);
  }
  auto* out = static_cast<uint8_t*>(buffer);
  uint16_t done = 0;
  while (done < count) {
    const int32_t position = file->position;
    const uint16_t past = uncached_run(file, static_cast<uint16_t>(count - done));
    if (past != 0) {
      if (read_past_cache(file, out + done, past) != 0) return IO_FAILED;
      file->position = position + past;
      done = static_cast<uint16_t>(done + past);
      continue;
    }
    BLOCK_ENTRY* e;
    int16_t hit;
    uint8_t* block = block_at(file, position, LRU_READ_NO_ADDRESS, &e, &hit);
    if (block == nullptr) return IO_FAILED;
    const auto off = static_cast<uint16_t>(position & file->block_mask);
    if (hit == 0) {
      bool whole;
      if (fill_block(file, block, position - off, READ_FILL, &whole) != 0) {
        lru_discard(file, e);
        return IO_FAILED;
      }
    }
    uint16_t m = static_cast<uint16_t>(file->block_size - off);
    if (m > count - done) m = static_cast<uint16_t>(count - done);
    std::memcpy(out + done, block + off, m);
    file->position = position + m;
    done = static_cast<uint16_t>(done + m);
  }
  return done;
}

uint16_t lru_write(int16_t handle, const void* buffer, uint16_t count) {
  LRU_FILE* file = lru_record(handle);
  if (file == nullptr) return io_failure(LRU_WRITE_NOT_OPEN);
  if (file->position < 0) {
    return io_failure(LRU_WRITE_BEFORE_START);
  }
  if (static_cast<int64_t>(file->position) + count > INT32_MAX) {
    return io_failure(LRU_WRITE_PAST_MAX);
  }
  if (count == 0) {
    return file->position > file->length ? extend_without_bytes(file) : 0;
  }
  const auto* in = static_cast<const uint8_t*>(buffer);
  uint16_t done = 0;
  while (done < count) {
    const int32_t position = file->position;
    BLOCK_ENTRY* e;
    int16_t hit;
    uint8_t* block = block_at(file, position, LRU_WRITE_NO_ADDRESS, &e, &hit);
    if (block == nullptr) return IO_FAILED;
    const auto off = static_cast<uint16_t>(position & file->block_mask);
    const uint16_t left = static_cast<uint16_t>(count - done);
    bool stored = true;
    if (hit == 0) {
      // A write over the whole block needs none of its old bytes.
      if (off == 0 && left >= file->block_size) {
        stored = false;
      } else if (prepare_partial(file, block, position - off, &stored) != 0) {
        lru_discard(file, e);
        return IO_FAILED;
      }
    }
    uint16_t m = static_cast<uint16_t>(file->block_size - off);
    if (m > left) m = left;
    put_bytes(e, block + off, in + done, m, stored);
    if (position + m > file->length) {
      // The block now holds the file's last byte: it must reach the device
      // even when its bytes were already zeros in memory.
      file->length = position + m;
      entry_set_dirty(e);
    }
    file->position = position + m;
    done = static_cast<uint16_t>(done + m);
  }
  return done;
}

}  // namespace revaro
