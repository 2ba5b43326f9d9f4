// Positioning and byte transfers of the format-2 device: 64-bit positions
// inside, every transfer cut at block boundaries and made through the
// current block.
#include <cstring>

#include "compressed/cf2.h"
#include "compressed/cf2_block.h"
#include "compressed/cf2_file.h"
#include "compressed/cf2_map.h"
#include "compressed/cf2_sites.h"
#include "compressed/cf_report.h"

namespace revaro {

uint64_t cf2_largest_length(uint32_t block_size) {
  // The smaller of two limits holds; write_at and cf2_truncate_wide both refuse to go past it.
  const uint64_t blocks = CF2_MAX_BLOCKS * block_size;
  return blocks < CF2_MAX_LENGTH ? blocks : CF2_MAX_LENGTH;
}

namespace {

// Reads up to count bytes at the position: the count read, or -1.
int64_t read_at(CF2_FILE* file, uint8_t* out, uint32_t count) {
  if (count == 0) return 0;
  const uint64_t length = file->header.length;
  const auto position = static_cast<uint64_t>(file->position);
  // Exactly at the end a read yields 0 bytes; only a position already past it, which a seek or a
  // truncation can leave behind, is a failure.
  if (position > length) return cf_report(CF2_READ_PAST_END);
  const uint64_t left_in_file = length - position;
  // A read that crosses the end is cut short, not refused: at 90 of 100 bytes, a request for 20
  // returns 10.
  uint64_t left = count < left_in_file ? count : left_in_file;
  const uint64_t total = left;
  const uint32_t size = file->header.block_size;
  while (left > 0) {
    const uint64_t at_position = static_cast<uint64_t>(file->position);
    const uint64_t n = at_position / size;
    const uint64_t at = at_position % size;
    // A piece ends at the block's end at the latest. With 4096-byte blocks, 200 bytes from
    // position 4000 come as 96 from block 0 and 104 from block 1.
    const uint64_t k = size - at < left ? size - at : left;
    if (cf2_load_block(file, n) != 0) return -1;
    std::memcpy(out, file->block + at, k);
    out += k;
    left -= k;
    // The position moves with each piece, so when a later block fails to load, -1 is returned with
    // the position after the pieces already copied.
    file->position += static_cast<int64_t>(k);
  }
  return static_cast<int64_t>(total);
}

// Writes count bytes at the position: count, or -1.
int64_t write_at(CF2_FILE* file, const uint8_t* in, uint32_t count) {
  if (file->writable == 0) return cf_report(CF2_READ_ONLY);
  if (count == 0) return 0;
  const uint32_t size = file->header.block_size;
  const auto position = static_cast<uint64_t>(file->position);
  // The whole write is checked before its first byte is copied, so one that is too long changes
  // nothing. The position itself may lie past the end.
  if (position + count > cf2_largest_length(size)) {
    return cf_report(CF2_WRITE_PAST_LIMIT);
  }
  uint64_t left = count;
  while (left > 0) {
    const auto at_position = static_cast<uint64_t>(file->position);
    const uint64_t n = at_position / size;
    const uint64_t at = at_position % size;
    if (n >= file->header.block_count) {
      // A deeper map writes its old top page back first.
      if (cf2_depth_for(n + 1) != file->header.depth &&
          cf2_settle_blocks(file) != 0) {
        return -1;
      }
      if (cf2_grow_map(file, n + 1) != 0) return -1;
    }
    const uint64_t k = size - at < left ? size - at : left;
    // k equals size only when the piece covers a block from its first byte to its last. The block
    // held until now is stored first, as its buffer is reused; a partial piece must load its block
    // to keep the bytes around it.
    if (k == size &&
        (file->current < 0 || static_cast<uint64_t>(file->current) != n)) {
      // Overwritten whole: nothing to read.
      if (cf2_store_block(file) != 0) return -1;
      file->current = static_cast<int64_t>(n);
    } else if (cf2_load_block(file, n) != 0) {
      return -1;
    }
    std::memcpy(file->block + at, in, k);
    file->block_dirty = 1;
    in += k;
    left -= k;
    file->position += static_cast<int64_t>(k);
    // The length follows each piece, so after a failure midway it still covers the bytes already
    // taken in. A write wholly inside the file leaves it alone.
    if (static_cast<uint64_t>(file->position) > file->header.length) {
      file->header.length = static_cast<uint64_t>(file->position);
      file->header_dirty = 1;
    }
  }
  return count;
}

}  // namespace

int64_t cf2_seek_wide(int16_t handle, int64_t offset, int16_t origin) {
  CF2_FILE* file = cf2_file(handle);
  if (file == nullptr) return cf_report(CF2_NOT_OPEN);
  int64_t base;
  switch (origin) {
    case DEVICE_SEEK_SET:
      base = 0;
      break;
    case DEVICE_SEEK_CUR:
      base = file->position;
      break;
    case DEVICE_SEEK_END:
      base = static_cast<int64_t>(file->header.length);
      break;
    default:
      return cf_report(CF2_BAD_SEEK_ORIGIN);
  }
  // The base is not negative, so only a positive offset can overflow, and it is tested by
  // subtraction before the sum is formed. Landing past the end is allowed; a write there lengthens
  // the file.
  if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) {
    return cf_report(CF2_SEEK_OUT_OF_RANGE);
  }
  file->position = base + offset;
  return file->position;
}

int64_t cf2_capacity(int16_t handle) {
  const CF2_FILE* file = cf2_file(handle);
  if (file == nullptr) return cf_report(CF2_NOT_OPEN);
  return static_cast<int64_t>(cf2_largest_length(file->header.block_size));
}

int32_t cf2_seek(int16_t handle, int32_t offset, int16_t origin) {
  CF2_FILE* file = cf2_file(handle);
  if (file == nullptr) return cf_report(CF2_NOT_OPEN);
  // The wide seek has already moved the position when its result proves too large for 32 bits, so
  // the old one is kept to put back.
  const int64_t was = file->position;
  const int64_t landed = cf2_seek_wide(handle, offset, origin);
  if (landed < 0) return -1;
  if (landed > INT32_MAX) {
    file->position = was;
    return cf_report(CF2_POSITION_TOO_WIDE);
  }
  return static_cast<int32_t>(landed);
}

int32_t cf2_tell(int16_t handle) {
  CF2_FILE* file = cf2_file(handle);
  if (file == nullptr) return cf_report(CF2_NOT_OPEN);
  if (file->position > INT32_MAX) return cf_report(CF2_POSITION_TOO_WIDE);
  return static_cast<int32_t>(file->position);
}

int64_t cf2_read_wide(int16_t handle, void* buffer, uint32_t count) {
  CF2_FILE* file = cf2_file(handle);
  if (file == nullptr) return cf_report(CF2_NOT_OPEN);
  return read_at(file, static_cast<uint8_t*>(buffer), count);
}

int64_t cf2_write_wide(int16_t handle, const void* buffer, uint32_t count) {
  CF2_FILE* file = cf2_file(handle);
  if (file == nullptr) return cf_report(CF2_NOT_OPEN);
  return write_at(file, static_cast<const uint8_t*>(buffer), count);
}

uint16_t cf2_read(int16_t handle, void* buffer, uint16_t count) {
  const int64_t done = cf2_read_wide(handle, buffer, count);
  return done < 0 ? DEVICE_IO_FAILED : static_cast<uint16_t>(done);
}

uint16_t cf2_write(int16_t handle, const void* buffer, uint16_t count) {
  const int64_t done = cf2_write_wide(handle, buffer, count);
  return done < 0 ? DEVICE_IO_FAILED : static_cast<uint16_t>(done);
}

int16_t cf2_truncate_wide(int16_t handle, int64_t length) {
  CF2_FILE* file = cf2_file(handle);
  if (file == nullptr) return cf_report(CF2_NOT_OPEN);
  if (file->writable == 0) return cf_report(CF2_READ_ONLY);
  if (cf2_settle_blocks(file) != 0) return -1;
  const uint32_t size = file->header.block_size;
  if (length < 0 || static_cast<uint64_t>(length) > cf2_largest_length(size)) {
    return cf_report(CF2_BAD_LENGTH);
  }
  const auto wanted = static_cast<uint64_t>(length);
  const uint64_t count = cf2_blocks_for(wanted, size);
  if (wanted < file->header.length) {
    // The last block kept reads zeros past the new end; one never stored
    // (and not held) is zeros already, and stays unstored.
    if (wanted % size != 0) {
      CF2_ENTRY last = {0, 0, 0};
      const bool held = file->current >= 0 &&
                        static_cast<uint64_t>(file->current) == count - 1;
      if (!held && cf2_get_entry(file, count - 1, &last) != 0) return -1;
      if (held || last.record != 0) {
        if (cf2_load_block(file, count - 1) != 0) return -1;
        // With 4096-byte blocks and a new length of 10000, block 2 keeps 1808 bytes and its other
        // 2288 are cleared; otherwise old bytes could show again once the file is lengthened.
        std::memset(file->block + wanted % size, 0, size - wanted % size);
        file->block_dirty = 1;
      }
    }
    // A held block beyond the new end is dropped with its changes, or the store below would write
    // a block the map is about to lose.
    if (file->current >= 0 && static_cast<uint64_t>(file->current) >= count) {
      file->current = -1;
      file->block_dirty = 0;
    }
    // The cleared tail is stored while the map still has its old size; only then are the blocks
    // from count on given up.
    if (cf2_store_block(file) != 0 || cf2_settle_blocks(file) != 0) return -1;
    if (cf2_shrink_map(file, count) != 0) return -1;
  } else if (cf2_grow_map(file, count) != 0) {
    return -1;
  }
  // Set only once the map has its new size, so a failure above leaves the old length. The position
  // is not moved.
  if (file->header.length != wanted) {
    file->header.length = wanted;
    file->header_dirty = 1;
  }
  return 0;
}

int16_t cf2_truncate(int16_t handle, int32_t length) {
  return cf2_truncate_wide(handle, length);
}

// The narrow and wide entries work on the same file position, so calls of both widths can be mixed
// on one handle.
const DEVICE_OPS CF2_DEVICE = {.open = cf2_open,
                               .close = cf2_close,
                               .seek = cf2_seek,
                               .tell = cf2_tell,
                               .read = cf2_read,
                               .write = cf2_write,
                               .flush = cf2_flush,
                               .truncate = cf2_truncate,
                               .seek_wide = cf2_seek_wide,
                               .read_wide = cf2_read_wide,
                               .write_wide = cf2_write_wide,
                               .truncate_wide = cf2_truncate_wide,
                               .follow = cf2_follow};

}  // namespace revaro
