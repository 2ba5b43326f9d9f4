#include "compressed/cf2_block.h"

#include <cstring>

#include "base/crc32c.h"
#include "codec/block_codec.h"
#include "compressed/cf_behind.h"
#include "compressed/cf2.h"
#include "compressed/cf2_compact.h"
#include "compressed/cf2_dict.h"
#include "compressed/cf2_map.h"
#include "compressed/cf2_sites.h"
#include "compressed/cf_format.h"
#include "compressed/cf_records.h"
#include "compressed/cf_report.h"
#include "records/hf.h"

namespace revaro {

namespace {

// Packs a block by the codec, level and dictionary of packing into out: its packed
// length, or 0 where it is kept as it is (no shorter form, an empty one, or
// no codec work area: a raw block is as sound). Safe on any thread.
uint32_t pack_block(const CF_PACKING& packing, const uint8_t* in,
                    uint8_t* out) {
  BC_WORK* work = block_codec_thread_work(packing.codec);
  if (work == nullptr) return 0;
  uint32_t size = 0;
  const int16_t r =
      packing.codec->compress(in, packing.block_size, out,
                              static_cast<int16_t>(packing.level), packing.dict,
                              work, &size);
  return r == BC_OK && size != 0 && size < packing.block_size ? size : 0;
}

CF_PACKING packing_of(const CF2_FILE* file) {
  const CF2_HEADER& h = file->header;
  return CF_PACKING{nullptr, block_codec_by_id(static_cast<uint8_t>(h.codec)),
                    static_cast<int16_t>(h.level), h.block_size,
                    cf2_dict_packing(file->dict)};
}

// Reads block n as its entry gives it into out (block size bytes): zeros
// when never stored; else the entry checked against the block size and the
// store, the stored bytes against their sum, the expansion against the
// block size. 0, or -1 after a report.
int16_t expand(CF2_FILE* file, const CF2_ENTRY& entry, uint8_t* out) {
  const uint32_t size = file->header.block_size;
  if (entry.record == 0) {
    std::memset(out, 0, size);
    return 0;
  }
  const bool raw = (entry.stored & CF2_RAW) != 0;
  const uint32_t stored = entry.stored & ~CF2_RAW;
  if (raw ? stored != size : stored == 0 || stored >= size) {
    return cf_report(CF2_BAD_ENTRY);
  }
  uint64_t room = 0;
  // A packed block comes with its chunk header word in one read, into the
  // packed buffer (which has room for both); a raw one straight into out.
  const int16_t found =
      raw ? hf_record_at_wide(file->store, entry.record, &room)
          : hf_read_record_wide(file->store, entry.record, stored,
                                file->packed, &room);
  if (found < 0) return cf_report(CF2_BLOCK_READ_FAILED);
  if (found == 0 || room < stored) return cf_report(CF2_BAD_ENTRY);
  uint8_t* into = raw ? out : file->packed + HF_WIDE_WORD;
  if (raw && (hf_seek_wide(file->store, entry.record) != entry.record ||
              hf_read_wide(file->store, stored, into) != stored)) {
    return cf_report(CF2_BLOCK_READ_FAILED);
  }
  if (crc32c(0, into, stored) != entry.crc) {
    return cf_report(CF2_BLOCK_SUM_MISMATCH);
  }
  if (raw) return 0;
  const int16_t r = cf2_unpack(file->header, cf2_dict_expanding(file->dict),
                               into, stored, out);
  if (r == BC_E_MEMORY) return cf_report(CF2_NO_CODEC_WORK);
  if (r != BC_OK) return cf_report(CF2_BAD_PACKED_BLOCK);
  return 0;
}

bool all_zero(const uint8_t* bytes, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// A block of zeros reads as one never stored: its record, if any, is
// released and its entry cleared. 0, or -1 after a report.
int16_t release_block(CF2_FILE* file, uint64_t n) {
  CF2_ENTRY entry;
  if (cf2_get_entry(file, n, &entry) != 0) return -1;
  if (entry.record != 0) {
    if (hf_free_wide(file->store, entry.record) == HF_FAILED) {
      return cf_report(CF2_RECORD_FREE_FAILED);
    }
    if (cf2_put_entry(file, n, CF2_ENTRY{0, 0, 0}) != 0) return -1;
    file->header_dirty = 1;
  }
  file->block_dirty = 0;
  return 0;
}

// Writes a block's length stored bytes from data into the record *entry
// names when its room holds them (its end given back when too long),
// else into a new record, the old one released. 0, or -1 after a report.
int16_t put_stored(CF2_FILE* file, CF2_ENTRY* entry, uint64_t room,
                   const uint8_t* data, uint32_t length) {
  if (entry->record == 0 || room < length) {
    const uint64_t record = hf_alloc_wide(file->store, 0, length);
    if (record == HF_FAILED) return cf_report(CF2_RECORD_ALLOC_FAILED);
    if (entry->record != 0 &&
        hf_free_wide(file->store, entry->record) == HF_FAILED) {
      return cf_report(CF2_RECORD_FREE_FAILED);
    }
    entry->record = record;
  } else if (cf2_compact_fit(file, entry->record, length, room) != 0) {
    return -1;
  }
  if (hf_seek_wide(file->store, entry->record) != entry->record ||
      hf_write_wide(file->store, length, data) != length) {
    return cf_report(CF2_BLOCK_WRITE_FAILED);
  }
  return 0;
}

// Stores block n: packed bytes of packed length at data, or the raw
// block there when packed is 0; in its old record when it fits (its end
// given back when too long), else in a new one (best fit), its entry carrying the stored bytes' CRC-32C. 0, or
// -1 after a report.
int16_t place(CF2_FILE* file, uint64_t n, const uint8_t* data,
              uint32_t packed) {
  const bool use_packed = packed != 0;
  const uint32_t length = use_packed ? packed : file->header.block_size;
  CF2_ENTRY entry;
  if (cf2_get_entry(file, n, &entry) != 0) return -1;
  uint64_t room = 0;
  if (entry.record != 0) {
    const int16_t found = hf_record_at_wide(file->store, entry.record, &room);
    if (found < 0) return cf_report(CF2_BLOCK_READ_FAILED);
    if (found == 0) return cf_report(CF2_BAD_ENTRY);
  }
  // The block's changes to the store are one step: a failure leaves the
  // store as it was and the block still to store.
  const bool held = cf_records_hold(file->store);
  const int16_t put = put_stored(file, &entry, room, data, length);
  if (!cf_records_settle(file->store, held, put != 0) && put == 0) {
    return cf_report(CF2_BLOCK_WRITE_FAILED);
  }
  if (put != 0) return -1;
  file->stored_bytes += length;
  entry.stored = use_packed ? length : length | CF2_RAW;
  entry.crc = crc32c(0, data, length);
  if (cf2_put_entry(file, n, entry) != 0) return -1;
  // The store's words in the header changed with the record.
  file->header_dirty = 1;
  return 0;
}

// place for a block the threads packed.
int16_t place_queued(void* context, const CF_BEHIND_BLOCK& block) {
  auto* file = static_cast<CF2_FILE*>(context);
  const bool packed = block.packed_length != 0;
  return place(file, static_cast<uint64_t>(block.n),
               packed ? block.packed : block.block, block.packed_length);
}

// The file's write-behind, started at its first store when threads were
// asked for; null without (after a start that failed too: the file then
// stores every block itself).
CF_BEHIND* behind_of(CF2_FILE* file) {
  if (file->behind != nullptr || file->behind_threads == 0) {
    return file->behind;
  }
  const uint32_t size = file->header.block_size;
  const CF_PACKING packing = packing_of(file);
  file->behind =
      packing.codec == nullptr
          ? nullptr
          : cf_behind_start(file->behind_threads, cf2_block_room(size),
                            cf2_packed_room(size), pack_block, packing);
  file->behind_threads = 0;  // one attempt only
  return file->behind;
}

}  // namespace

bool cf2_packing(int16_t handle, int32_t* codec, int32_t* level) {
  const CF2_FILE* file = cf2_file(handle);
  if (file == nullptr) return false;
  *codec = file->header.codec;
  *level = static_cast<int16_t>(file->header.level);
  return true;
}

int16_t cf2_unpack(const CF2_HEADER& header, const BC_DICT* dict,
                   const uint8_t* in, uint32_t n, uint8_t* out) {
  const BLOCK_CODEC* codec =
      header.codec < BC_ID_LIMIT
          ? block_codec_by_id(static_cast<uint8_t>(header.codec))
          : nullptr;
  if (codec == nullptr) return BC_E_ARGUMENT;
  BC_WORK* work = block_codec_thread_work(codec);
  if (work == nullptr) return BC_E_MEMORY;
  return codec->decompress(in, n, out, header.block_size, dict, work);
}

int16_t cf2_load_block(CF2_FILE* file, uint64_t n) {
  if (file->current >= 0 && static_cast<uint64_t>(file->current) == n) {
    return 0;
  }
  if (cf2_store_block(file) != 0) return -1;
  // Looking up n leaves the held path, or n is queued: the queued blocks
  // are stored first, as they would have been.
  if (file->behind != nullptr && !cf_behind_empty(file->behind) &&
      (cf_behind_holds(file->behind, static_cast<int64_t>(n)) ||
       !cf2_path_held(file, n)) &&
      cf2_settle_blocks(file) != 0) {
    return -1;
  }
  file->current = -1;
  CF2_ENTRY entry;
  if (cf2_get_entry(file, n, &entry) != 0) return -1;
  if (expand(file, entry, file->block) != 0) return -1;
  file->current = static_cast<int64_t>(n);
  return 0;
}

int16_t cf2_store_block(CF2_FILE* file) {
  if (file->block_dirty == 0 || file->current < 0) return 0;
  const uint32_t size = file->header.block_size;
  const auto n = static_cast<uint64_t>(file->current);
  if (all_zero(file->block, size)) {
    if (cf2_settle_blocks(file) != 0) return -1;
    return release_block(file, n);
  }
  // A block is queued only while its map path is held: storing it then
  // touches no other page, so nothing but the blocks before it has to be
  // stored first.
  CF_BEHIND* behind = behind_of(file);
  if (behind != nullptr && cf2_path_held(file, n)) {
    if (cf_behind_queue(behind, file->current, file->block, place_queued,
                        file) != 0) {
      return -1;
    }
    file->block_dirty = 0;
    return 0;
  }
  if (cf2_settle_blocks(file) != 0) return -1;
  const uint32_t packed = pack_block(packing_of(file), file->block,
                                     file->packed);
  if (place(file, n, packed != 0 ? file->packed : file->block, packed) != 0) {
    return -1;
  }
  file->block_dirty = 0;
  return 0;
}

int16_t cf2_settle_blocks(CF2_FILE* file) {
  if (file->behind == nullptr) return 0;
  return cf_behind_drain(file->behind, place_queued, file);
}

void cf2_behind_end(CF2_FILE* file) {
  cf_behind_stop(file->behind);
  file->behind = nullptr;
}

}  // namespace revaro
