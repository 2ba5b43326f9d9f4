#include "compressed/cf_block.h"

#include <cstring>

#include "compressed/cf_ahead.h"
#include "compressed/cf_compact_step.h"
#include "compressed/cf_map.h"
#include "compressed/cf_records.h"
#include "compressed/cf_report.h"
#include "compressed/cf_sites.h"
#include "compressed/cf_state.h"
#include "compressed/cf_sums.h"
#include "records/hf.h"

namespace revaro {

namespace {

// Moves the store to record and writes length bytes of data there: 0, or
// -1 after reporting the given seek or write site.
int16_t write_record(CF_FILE* file, uint32_t record, const uint8_t* data,
                     uint16_t length, REPORT_SITE seek_site,
                     REPORT_SITE write_site) {
  if (hf_seek(file->store, record, DEVICE_SEEK_SET) != record) {
    return cf_report(seek_site);
  }
  if (hf_write(file->store, length, data) != length) {
    return cf_report(write_site);
  }
  return 0;
}

// Reads block n's record as entry gives it (checked against the store)
// and expands it into out: 0, or -1 after a report.
int16_t read_stored(CF_FILE* file, int32_t n, const CF_MAP_ENTRY& entry,
                    uint8_t* out) {
  const uint16_t size = file->header.block_size;
  if (hf_seek(file->store, entry.record, DEVICE_SEEK_SET) != entry.record) {
    return cf_report(CF_BLOCK_SEEK_FAILED);
  }
  if (entry.stored == size) {
    if (hf_read(file->store, size, out) != size) {
      return cf_report(CF_RAW_BLOCK_READ_FAILED);
    }
    return cf_sums_verify(file, n, out, size) != 0 ? -1 : 0;
  }
  if (hf_read(file->store, entry.stored, file->packed) != entry.stored) {
    return cf_report(CF_PACKED_BLOCK_READ_FAILED);
  }
  if (cf_sums_verify(file, n, file->packed, entry.stored) != 0) return -1;
  const uint16_t expanded =
      file->decompress == nullptr
          ? 0
          : static_cast<uint16_t>(
                file->decompress(out, file->packed, entry.stored, size));
  if (expanded != size) {
    return cf_report(CF_BAD_PACKED_BLOCK);
  }
  return 0;
}

}  // namespace

int16_t cf_expand_block(CF_FILE* file, int32_t n, uint8_t* out) {
  const uint16_t size = file->header.block_size;
  const CF_MAP_ENTRY entry = n >= 0 && n < file->header.block_count
                                 ? cf_get_entry(file, n)
                                 : CF_MAP_ENTRY{0, 0};
  if (entry.record == 0) {
    std::memset(out, 0, size);
    return 0;
  }
  if (entry.stored > size) return cf_report(CF_BAD_MAP_ENTRY);
  const int16_t inside = cf_within_store(file, entry.record, entry.stored);
  if (inside < 0) return -1;
  if (inside == 0) return cf_report(CF_BAD_MAP_ENTRY);
  const int16_t taken = cf_ahead_take(file, n, entry, out);
  if (taken < 0) return -1;
  if (taken == 0 && read_stored(file, n, entry, out) != 0) return -1;
  cf_ahead_after(file, n);
  return 0;
}

int16_t cf_load_block(CF_FILE* file, int32_t n) {
  if (n == file->current) return 0;
  if (cf_store_block(file) != 0) return -1;
  // From here on the buffer may be partly overwritten.
  file->current = -1;
  if (cf_expand_block(file, n, file->block) != 0) return -1;
  file->current = n;
  return 0;
}

int16_t cf_store_block(CF_FILE* file) {
  if (file->block_dirty == 0 || file->current < 0) return 0;
  const uint16_t size = file->header.block_size;
  const uint16_t packed =
      file->compress == nullptr
          ? size
          : static_cast<uint16_t>(
                file->compress(file->packed, file->block, size, size));
  // An empty packed form cannot be a block; such a result counts as no
  // gain, like every result not below the block size.
  const bool use_packed = packed != 0 && packed < size;
  const uint8_t* data = use_packed ? file->packed : file->block;
  const uint16_t length = use_packed ? packed : size;
  if (cf_sums_note(file, file->current, data, length) != 0) return -1;
  if (file->stored_bytes <= UINT32_MAX - length) file->stored_bytes += length;

  CF_MAP_ENTRY entry = cf_get_entry(file, file->current);
  if (entry.record != 0) {
    const uint32_t room = hf_record_length(file->store, entry.record);
    if (room == HF_FAILED) {
      return cf_report(CF_RECORD_LENGTH_FAILED);
    }
    const int16_t inside = cf_within_store(file, entry.record, room);
    if (inside < 0) return -1;
    if (inside == 0) return cf_report(CF_BAD_BLOCK_RECORD);
    if (length <= room) {
      entry.stored = length;
      cf_put_entry(file, file->current, entry);
      if (write_record(file, entry.record, data, length,
                       CF_REWRITE_SEEK_FAILED, CF_REWRITE_FAILED) != 0) {
        return -1;
      }
      if (file->compacting != 0 && cf_compact_fit(file, entry, room) != 0)
        return -1;
      file->block_dirty = 0;
      file->map_dirty = 1;
      return 0;
    }
    if (cf_record_free(file->store, entry.record) == HF_FAILED) {
      return cf_report(CF_RECORD_FREE_FAILED);
    }
    entry = CF_MAP_ENTRY{0, 0};
    cf_put_entry(file, file->current, entry);
  }
  const uint32_t record = cf_record_alloc(file->store, length);
  if (record == HF_FAILED) {
    return cf_report(CF_RECORD_ALLOC_FAILED);
  }
  entry = CF_MAP_ENTRY{record, length};
  cf_put_entry(file, file->current, entry);
  const uint64_t last = static_cast<uint64_t>(record) + length;
  if (last > file->store_limit) file->store_limit = static_cast<uint32_t>(last);
  if (write_record(file, record, data, length, CF_NEW_RECORD_SEEK_FAILED,
                   CF_NEW_RECORD_WRITE_FAILED) != 0) {
    return -1;
  }
  file->block_dirty = 0;
  file->map_dirty = 1;
  return 0;
}

}  // namespace revaro
