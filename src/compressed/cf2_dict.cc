/*
 * Turns dictionary bytes into entries that handles share, with the codec's prepared forms
 * attached. Bytes come from a file's record through cf2_dict_load, or from a caller through
 * cf2_dict_take, and both paths end in take, which finds or builds the entry under g_lock and
 * counts a hold. Adopting or creating takes the entry first and writes the record second, so bytes
 * the codec refuses never reach the store. A successful take is matched by one cf2_dict_release,
 * and the last one unlinks and frees the entry.
 */
#include "compressed/cf2_dict.h"

#include <pthread.h>

#include <cstring>

#include "base/crc32c.h"
#include "base/little_endian.h"
#include "base/memory.h"
#include "compressed/cf2_file.h"
#include "compressed/cf2_sites.h"
#include "compressed/cf_report.h"
#include "compressed/cf_store_device.h"
#include "records/hf.h"

namespace revaro {

// The packing form depends on the level, so entries of the same bytes at two levels stay apart.
struct CF2_DICT {
  CF2_DICT* next;      // the process's next entry
  uint32_t holds;      // handles holding it
  uint8_t codec;       // the codec's id
  int16_t level;       // the level files of it pack at
  uint32_t size;       // bytes of the dictionary
  uint32_t crc;        // their CRC-32C
  uint8_t* bytes;      // the dictionary, then its sum (size + 4 bytes)
  BC_DICT* expanding;  // prepared for decompression
  BC_DICT* packing;    // prepared for compression, null until a writer needs it
};

namespace {

// The process's entries, guarded by g_lock.
pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
CF2_DICT* g_entries = nullptr;

// The dictionary of new files.
const void* g_configured = nullptr;
uint32_t g_configured_size = 0;

// Holds g_lock for a scope, so every early return unlocks. The mutex is not recursive: nothing run
// inside such a scope may take it again.
struct HELD {
  HELD() { pthread_mutex_lock(&g_lock); }
  ~HELD() { pthread_mutex_unlock(&g_lock); }
  HELD(const HELD&) = delete;
  HELD& operator=(const HELD&) = delete;
};

const BLOCK_CODEC* codec_of(const CF2_HEADER& header) {
  // The limit is tested before the narrowing cast, which would turn an id of 257 into 1.
  return header.codec < BC_ID_LIMIT
             ? block_codec_by_id(static_cast<uint8_t>(header.codec))
             : nullptr;
}

CF2_DICT_RESULT result_of(int16_t status) {
  return status == BC_E_MEMORY ? CF2_DICT_NO_MEMORY : CF2_DICT_DAMAGED;
}

// Frees an entry no handle holds and no list names.
void destroy(CF2_DICT* entry) {
  const BLOCK_CODEC* codec = block_codec_by_id(entry->codec);
  if (codec != nullptr) {
    codec->dict_release(entry->expanding);
    // Either form can be null here: packing when no writer came, both when preparing a fresh entry
    // failed.
    codec->dict_release(entry->packing);
  }
  if (entry->bytes != nullptr) mem_free(entry->bytes);
  mem_free(entry);
}

// The form of entry for uses, prepared into *slot when it is not there
// yet. Called with g_lock held.
int16_t prepare(const BLOCK_CODEC* codec, CF2_DICT* entry, uint8_t uses,
                BC_DICT** slot) {
  // A form is prepared once and then left alone, so pointers other handles took from the slot stay
  // good.
  if (*slot != nullptr) return BC_OK;
  return codec->dict_prepare(entry->bytes, entry->size, entry->level, uses,
                             slot);
}

// The entry of these bytes for codec and level, or null. Called with
// g_lock held.
CF2_DICT* find(uint8_t codec, int16_t level, const uint8_t* bytes,
               uint32_t size, uint32_t crc) {
  for (CF2_DICT* e = g_entries; e != nullptr; e = e->next) {
    // The sum only narrows the search; the byte comparison decides, as different dictionaries can
    // share a CRC.
    if (e->codec == codec && e->level == level && e->size == size &&
        e->crc == crc && std::memcmp(e->bytes, bytes, size) == 0) {
      return e;
    }
  }
  return nullptr;
}

// Takes the entry of the size bytes at bytes (with their sum after them
// when owned, which then passes to a new entry or is freed).
CF2_DICT_RESULT take(uint8_t* owned, const void* bytes, uint32_t size,
                     const CF2_HEADER& header, bool for_writing,
                     CF2_DICT** dict) {
  // Every way out of take must settle owned: it is freed here on failure or on a match, or it
  // becomes the new entry's bytes.
  const BLOCK_CODEC* codec = codec_of(header);
  const auto level = static_cast<int16_t>(header.level);
  const auto* in = static_cast<const uint8_t*>(bytes);
  if (codec == nullptr || codec->dict_prepare == nullptr) {
    if (owned != nullptr) mem_free(owned);
    return CF2_DICT_DAMAGED;
  }
  const uint32_t crc = crc32c(0, in, size);
  // Held until the return, so two threads taking the same dictionary cannot both miss it and add
  // it twice.
  const HELD held;
  CF2_DICT* entry = find(codec->id, level, in, size, crc);
  bool fresh = false;
  if (entry == nullptr) {
    entry = static_cast<CF2_DICT*>(mem_alloc(sizeof(CF2_DICT)));
    if (entry == nullptr) {
      if (owned != nullptr) mem_free(owned);
      return CF2_DICT_NO_MEMORY;
    }
    *entry = CF2_DICT{nullptr, 0, codec->id, level, size, crc, owned,
                      nullptr, nullptr};
    // The entry owns the buffer now; clearing the pointer keeps the free below from releasing it.
    owned = nullptr;
    if (entry->bytes == nullptr) {
      entry->bytes = static_cast<uint8_t*>(
          mem_alloc_wide(uint64_t{size} + CF2_DICT_SUM_BYTES));
      if (entry->bytes == nullptr) {
        destroy(entry);
        return CF2_DICT_NO_MEMORY;
      }
      // Caller's bytes are copied and their sum appended, giving the same layout as a record read
      // from a store, so cf2_dict_store can write either in one piece.
      std::memcpy(entry->bytes, in, size);
      store_le32(entry->bytes + size, crc);
    }
    fresh = true;
  }
  // Still set only when a matching entry was found, making this buffer a duplicate. When owned is
  // given, in points into it and must not be read from here on.
  if (owned != nullptr) mem_free(owned);
  int16_t r = prepare(codec, entry, BC_FOR_DECOMPRESS, &entry->expanding);
  // An entry first taken by readers gains its packing form here, when the first writer takes it.
  if (r == BC_OK && for_writing) {
    r = prepare(codec, entry, BC_FOR_COMPRESS, &entry->packing);
  }
  // A fresh entry is in no list yet and can be freed outright; one that was found belongs to its
  // other holders and stays.
  if (r != BC_OK) {
    if (fresh) destroy(entry);
    return result_of(r);
  }
  // Linked only once its forms are ready, so find never returns an entry without its expanding
  // form.
  if (fresh) {
    entry->next = g_entries;
    g_entries = entry;
  }
  // Counted before the lock is dropped, so a release on another thread cannot free the entry in
  // between.
  ++entry->holds;
  *dict = entry;
  return CF2_DICT_LOADED;
}

}  // namespace

CF2_DICT_RESULT cf2_dict_load(int16_t store, const CF2_HEADER& header,
                              bool for_writing, CF2_DICT** dict) {
  const uint32_t size = header.dictionary_length;
  // Summed in 64 bits, as a size near the top of 32 bits would wrap to a tiny record.
  const uint64_t record_bytes = uint64_t{size} + CF2_DICT_SUM_BYTES;
  uint64_t room = 0;
  const int16_t found = hf_record_at_wide(store, header.dictionary, &room);
  if (found < 0) return CF2_DICT_READ_FAILED;
  if (found == 0 || room < record_bytes) return CF2_DICT_DAMAGED;
  // The header's check bounds size by the largest dictionary.
  auto* bytes = static_cast<uint8_t*>(mem_alloc_wide(record_bytes));
  if (bytes == nullptr) return CF2_DICT_NO_MEMORY;
  if (hf_seek_wide(store, header.dictionary) != header.dictionary ||
      hf_read_wide(store, static_cast<uint32_t>(record_bytes), bytes) !=
          static_cast<int64_t>(record_bytes)) {
    mem_free(bytes);
    return CF2_DICT_READ_FAILED;
  }
  // Checked before take, which keeps this buffer, sum included, as the entry's bytes.
  if (load_le32(bytes + size) != crc32c(0, bytes, size)) {
    mem_free(bytes);
    return CF2_DICT_DAMAGED;
  }
  return take(bytes, bytes, size, header, for_writing, dict);
}

CF2_DICT_RESULT cf2_dict_take(const void* bytes, uint32_t size,
                              const CF2_HEADER& header, CF2_DICT** dict) {
  if (size == 0 || size > BC_MAX_DICT || bytes == nullptr) {
    return CF2_DICT_DAMAGED;
  }
  // With no owned buffer, take copies the bytes if it needs a new entry, so the caller's need last
  // only for this call.
  return take(nullptr, bytes, size, header, true, dict);
}

void cf2_dict_release(CF2_DICT* dict) {
  if (dict == nullptr) return;
  const HELD held;
  if (--dict->holds != 0) return;
  // Walks the links rather than the entries, so the head and a later entry are unlinked the same
  // way.
  for (CF2_DICT** at = &g_entries; *at != nullptr; at = &(*at)->next) {
    if (*at == dict) {
      *at = dict->next;
      break;
    }
  }
  destroy(dict);
}

const BC_DICT* cf2_dict_expanding(const CF2_DICT* dict) {
  return dict == nullptr ? nullptr : dict->expanding;
}

const BC_DICT* cf2_dict_packing(const CF2_DICT* dict) {
  return dict == nullptr ? nullptr : dict->packing;
}

const uint8_t* cf2_dict_bytes(const CF2_DICT* dict) { return dict->bytes; }

uint32_t cf2_dict_size(const CF2_DICT* dict) {
  return dict == nullptr ? 0 : dict->size;
}

uint32_t cf2_dict_memory(const CF2_DICT* dict) {
  if (dict == nullptr) return 0;
  // Another handle's take may be filling in the packing form, so the forms are read under the
  // lock.
  const HELD held;
  uint32_t bytes = sizeof(CF2_DICT) + dict->size + CF2_DICT_SUM_BYTES;
  if (dict->expanding != nullptr) bytes += dict->expanding->bytes;
  if (dict->packing != nullptr) bytes += dict->packing->bytes;
  return bytes;
}

int16_t cf2_dict_store(int16_t store, const CF2_DICT* dict,
                       CF2_HEADER* header) {
  const uint32_t record_bytes = dict->size + CF2_DICT_SUM_BYTES;
  const uint64_t record = hf_alloc_wide(store, 0, record_bytes);
  if (record == HF_FAILED) return -1;
  if (hf_seek_wide(store, record) != record ||
      hf_write_wide(store, record_bytes, dict->bytes) != record_bytes) {
    return -1;
  }
  // The header names the record only after the whole write succeeded; on failure it is left as it
  // was.
  header->dictionary = record;
  header->dictionary_length = dict->size;
  return 0;
}

const CF2_DICT* cf2_file_dictionary(int16_t handle) {
  const CF2_FILE* file = cf2_file(handle);
  return file == nullptr ? nullptr : file->dict;
}

// The header names one dictionary for the whole file, so it must come before the first block,
// including one that waits unstored in the block buffer.
bool cf2_may_adopt_dictionary(int16_t handle) {
  const CF2_FILE* file = cf2_file(handle);
  return file != nullptr && file->writable != 0 && file->dict == nullptr &&
         file->header.length == 0 && file->header.map_root == 0 &&
         file->block_dirty == 0;
}

int16_t cf2_adopt_dictionary(int16_t handle, const void* bytes, uint32_t size) {
  CF2_FILE* file = cf2_file(handle);
  if (file == nullptr) return cf_report(CF2_NOT_OPEN);
  const CF2_HEADER& h = file->header;
  if (!cf2_may_adopt_dictionary(handle)) return cf_report(CF2_DICTIONARY_REFUSED);
  CF2_DICT* taken = nullptr;
  const CF2_DICT_RESULT r = cf2_dict_take(bytes, size, h, &taken);
  if (r == CF2_DICT_NO_MEMORY) return cf_report(CF2_NO_DICTIONARY_MEMORY);
  if (r != CF2_DICT_LOADED) return cf_report(CF2_DICTIONARY_REFUSED);
  // The store grows by the record in one chunk.
  const uint32_t record = size + CF2_DICT_SUM_BYTES;
  // The limit follows the largest chunk. With blocks of 16384 bytes and a dictionary of 100000,
  // the record takes 100004, so the limit is raised for this one write.
  cf_store_gap_limit(file->store, cf2_store_gap_limit(record > h.block_size
                                                          ? record
                                                          : h.block_size));
  const int16_t stored = cf2_dict_store(file->store, taken, &file->header);
  // Put back before the result is looked at, so a failed write does not leave the wider limit
  // behind.
  cf_store_gap_limit(file->store, cf2_store_gap_limit(h.block_size));
  if (stored != 0) {
    cf2_dict_release(taken);
    return cf_report(CF2_DICTIONARY_WRITE_FAILED);
  }
  file->dict = taken;
  // Marks the header as differing from the one on disk, which does not name the new record yet.
  file->header_dirty = 1;
  return 0;
}

void cf2_configure_dictionary(const void* bytes, uint32_t size) {
  // Keeps the pair in step: a null pointer or a size of 0 clears both. Only the pointer is kept,
  // and cf2_dict_create reads through it later.
  g_configured = size != 0 ? bytes : nullptr;
  g_configured_size = bytes != nullptr ? size : 0;
}

uint32_t cf2_dict_configured_size() { return g_configured_size; }

CF2_DICT_RESULT cf2_dict_create(int16_t store, CF2_HEADER* header,
                                CF2_DICT** dict) {
  *dict = nullptr;
  const BLOCK_CODEC* codec = codec_of(*header);
  // Having no dictionary to give is a success with *dict null, so callers must look at both the
  // result and the pointer.
  if (g_configured_size == 0 || codec == nullptr ||
      codec->dict_prepare == nullptr) {
    return CF2_DICT_LOADED;
  }
  CF2_DICT* taken = nullptr;
  const CF2_DICT_RESULT r =
      cf2_dict_take(g_configured, g_configured_size, *header, &taken);
  if (r != CF2_DICT_LOADED) return r;
  if (cf2_dict_store(store, taken, header) != 0) {
    // The hold is given back because the caller gets no entry to release.
    cf2_dict_release(taken);
    return CF2_DICT_WRITE_FAILED;
  }
  *dict = taken;
  return CF2_DICT_LOADED;
}

}  // namespace revaro
