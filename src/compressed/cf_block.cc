#include "compressed/cf_block.h"

#include <cstring>

#include "compressed/cf_ahead.h"
#include "compressed/cf_behind.h"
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
  // A stored length equal to the block size is the only mark of an unpacked block, so it goes
  // straight into out.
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
  // A missing decompress function counts as 0 bytes expanded and so ends in the same report as a
  // failed expansion.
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


// Packs a block of packing.block_size bytes with the file's compress
// function: the packed length, or 0 when it is to be stored raw (no shorter
// form; an empty one cannot be a block).
uint32_t pack_block(const CF_PACKING& packing, const uint8_t* in,
                    uint8_t* out) {
  const auto size = static_cast<uint16_t>(packing.block_size);
  if (packing.compress == nullptr) return 0;
  const auto packed = static_cast<uint16_t>(packing.compress(out, in, size, size));
  return packed != 0 && packed < size ? packed : 0;
}

CF_PACKING packing_of(const CF_FILE* file) {
  return CF_PACKING{file->compress, nullptr, 0, file->header.block_size,
                    nullptr};
}

// Stores length bytes of data as block n, in its old record when they fit,
// else in a new one: 0, or -1 after a report.
int16_t place(CF_FILE* file, int32_t n, const uint8_t* data, uint16_t length) {
  if (cf_sums_note(file, n, data, length) != 0) return -1;
  if (file->stored_bytes <= UINT32_MAX - length) file->stored_bytes += length;

  CF_MAP_ENTRY entry = cf_get_entry(file, n);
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
      cf_put_entry(file, n, entry);
      if (write_record(file, entry.record, data, length,
                       CF_REWRITE_SEEK_FAILED, CF_REWRITE_FAILED) != 0) {
        return -1;
      }
      if (file->compacting != 0 && cf_compact_fit(file, entry, room) != 0)
        return -1;
      file->map_dirty = 1;
      return 0;
    }
    if (cf_record_free(file->store, entry.record) == HF_FAILED) {
      return cf_report(CF_RECORD_FREE_FAILED);
    }
    entry = CF_MAP_ENTRY{0, 0};
    cf_put_entry(file, n, entry);
  }
  const uint32_t record = cf_record_alloc(file->store, length);
  if (record == HF_FAILED) {
    return cf_report(CF_RECORD_ALLOC_FAILED);
  }
  entry = CF_MAP_ENTRY{record, length};
  cf_put_entry(file, n, entry);
  const uint64_t last = static_cast<uint64_t>(record) + length;
  if (last > file->store_limit) file->store_limit = static_cast<uint32_t>(last);
  if (write_record(file, record, data, length, CF_NEW_RECORD_SEEK_FAILED,
                   CF_NEW_RECORD_WRITE_FAILED) != 0) {
    return -1;
  }
  file->map_dirty = 1;
  return 0;
}

// place for a block the threads packed.
int16_t place_queued(void* context, const CF_BEHIND_BLOCK& block) {
  auto* file = static_cast<CF_FILE*>(context);
  const bool packed = block.packed_length != 0;
  return place(file, static_cast<int32_t>(block.n),
               packed ? block.packed : block.block,
               packed ? static_cast<uint16_t>(block.packed_length)
                      : file->header.block_size);
}

// The file's write-behind, started at its first store when threads were
// asked for; null without (after a start that failed too: the file then
// stores every block itself).
CF_BEHIND* behind_of(CF_FILE* file) {
  if (file->behind != nullptr || file->behind_threads == 0) {
    return file->behind;
  }
  const uint16_t bytes =
      static_cast<uint16_t>(file->header.block_size + CF_BUFFER_SLACK);
  file->behind = cf_behind_start(file->behind_threads, bytes, bytes,
                                 pack_block, packing_of(file));
  file->behind_threads = 0;  // one attempt only
  return file->behind;
}

}  // namespace

int16_t cf_expand_block(CF_FILE* file, int32_t n, uint8_t* out) {
  // A block still queued is stored first, as it would have been.
  if (file->behind != nullptr && cf_behind_holds(file->behind, n) &&
      cf_settle_blocks(file) != 0) {
    return -1;
  }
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
  // This must come first, as it writes from the buffer and the block number that the load
  // replaces.
  if (cf_store_block(file) != 0) return -1;
  // From here on the buffer may be partly overwritten.
  file->current = -1;
  if (cf_expand_block(file, n, file->block) != 0) return -1;
  file->current = n;
  return 0;
}

int16_t cf_store_block(CF_FILE* file) {
  if (file->block_dirty == 0 || file->current < 0) return 0;
  CF_BEHIND* behind = behind_of(file);
  if (behind != nullptr) {
    if (cf_behind_queue(behind, file->current, file->block, place_queued,
                        file) != 0) {
      return -1;
    }
    file->block_dirty = 0;
    return 0;
  }
  const uint32_t packed = pack_block(packing_of(file), file->block,
                                     file->packed);
  const uint8_t* data = packed != 0 ? file->packed : file->block;
  const uint16_t length =
      packed != 0 ? static_cast<uint16_t>(packed) : file->header.block_size;
  if (place(file, file->current, data, length) != 0) return -1;
  file->block_dirty = 0;
  return 0;
}

int16_t cf_settle_blocks(CF_FILE* file) {
  if (file->behind == nullptr) return 0;
  return cf_behind_drain(file->behind, place_queued, file);
}

void cf_behind_end(CF_FILE* file) {
  cf_behind_stop(file->behind);
  file->behind = nullptr;
}

}  // namespace revaro
