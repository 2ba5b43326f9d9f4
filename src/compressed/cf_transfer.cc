// Positioning and byte transfers of the compressed device: every transfer
// is cut at the file's block boundaries and goes through the current block.
#include <cstring>

#include "base/seek_target.h"
#include "compressed/cf.h"
#include "compressed/cf_block.h"
#include "compressed/cf_map.h"
#include "compressed/cf_report.h"
#include "compressed/cf_sites.h"
#include "compressed/cf_state.h"

namespace revaro {

int32_t cf_seek(int16_t handle, int32_t offset, int16_t origin) {
  CF_FILE* file = cf_file(handle);
  if (file == nullptr) return cf_report(CF_SEEK_NOT_OPEN);
  int64_t target;
  if (!seek_target(origin, offset, file->position, file->header.length,
                   &target)) {
    return cf_report(CF_BAD_SEEK_ORIGIN);
  }
  if (!position_fits(target)) return cf_report(CF_SEEK_OUT_OF_RANGE);
  file->position = static_cast<int32_t>(target);
  return file->position;
}

int32_t cf_tell(int16_t handle) {
  CF_FILE* file = cf_file(handle);
  if (file == nullptr) return cf_report(CF_TELL_NOT_OPEN);
  return file->position;
}

uint16_t cf_read(int16_t handle, void* buffer, uint16_t count) {
  CF_FILE* file = cf_file(handle);
  if (file == nullptr) return cf_report(CF_READ_NOT_OPEN);
  if (count == 0) return 0;
  if (file->position < 0) {
    return cf_report(CF_READ_BEFORE_START);
  }
  const int32_t length = file->header.length;
  uint32_t left = count;
  if (static_cast<int64_t>(file->position) + count >= length) {
    if (file->position > length) {
      return cf_report(CF_READ_PAST_END);
    }
    left = static_cast<uint32_t>(length - file->position);
    if (left == 0) return 0;
  }
  const uint32_t total = left;
  const uint16_t size = file->header.block_size;
  auto* out = static_cast<uint8_t*>(buffer);
  while (left > 0) {
    const int32_t n = file->position / size;
    const uint32_t at = static_cast<uint32_t>(file->position % size);
    const uint32_t k = size - at < left ? size - at : left;
    if (k == size && n != file->current) {
      // A whole block is wanted: it is expanded straight into the
      // caller's buffer, after the changed current block is stored as
      // making n current would have stored it.
      if (cf_store_block(file) != 0) return DEVICE_IO_FAILED;
      if (cf_expand_block(file, n, out) != 0) return DEVICE_IO_FAILED;
    } else {
      if (cf_load_block(file, n) != 0) return DEVICE_IO_FAILED;
      std::memcpy(out, file->block + at, k);
    }
    out += k;
    left -= k;
    file->position += static_cast<int32_t>(k);
  }
  return static_cast<uint16_t>(total);
}

uint16_t cf_write(int16_t handle, const void* buffer, uint16_t count) {
  CF_FILE* file = cf_file(handle);
  if (file == nullptr) return cf_report(CF_WRITE_NOT_OPEN);
  if (count == 0) return 0;
  if (file->position < 0) {
    return cf_report(CF_WRITE_BEFORE_START);
  }
  const uint16_t size = file->header.block_size;
  // The whole transfer must fit the 32-bit length and the 16-bit block
  // count before anything changes.
  const int64_t end = static_cast<int64_t>(file->position) + count;
  if (end > cf_capacity_for(size)) {
    return cf_report(CF_WRITE_PAST_LIMIT);
  }
  const auto* in = static_cast<const uint8_t*>(buffer);
  uint32_t left = count;
  while (left > 0) {
    const int32_t n = file->position / size;
    const uint32_t at = static_cast<uint32_t>(file->position % size);
    while (file->header.block_count <= n) {
      if (cf_add_block(file) != 0) return DEVICE_IO_FAILED;
    }
    if (at == 0 && left >= size) {
      if (n != file->current) {
        if (cf_store_block(file) != 0) return DEVICE_IO_FAILED;
        file->current = n;  // overwritten whole: nothing to read
      }
    } else if (cf_load_block(file, n) != 0) {
      return DEVICE_IO_FAILED;
    }
    const uint32_t k = size - at < left ? size - at : left;
    std::memcpy(file->block + at, in, k);
    file->block_dirty = 1;
    in += k;
    left -= k;
    file->position += static_cast<int32_t>(k);
    if (file->position > file->header.length) {
      file->header.length = file->position;
    }
  }
  return count;
}

}  // namespace revaro
