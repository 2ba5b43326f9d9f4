/*
 * Keeps the block map in memory as pages of encoded entries, so loading, saving and checksumming
 * work on whole pages while single entries are decoded or encoded on access. The header's block
 * count decides how much of the pages is in use, and the directory may hold more. Changes reach
 * the disk only through a save, which depends on the dirty flag.
 */
#include "compressed/cf_map.h"

#include "base/crc32c.h"
#include "base/memory.h"
#include "compressed/cf_report.h"
#include "compressed/cf_sites.h"
#include "compressed/cf_state.h"
#include "records/hf.h"

namespace revaro {

namespace {

// Entries held by page index of a map of count entries.
uint16_t entries_in_page(uint16_t count, uint16_t index) {
  // The index must lie within the map, or the subtraction wraps. With 300 entries, page 0 holds
  // 128 and page 2 holds 300 - 256 = 44.
  const uint32_t before = static_cast<uint32_t>(index) * CF_PAGE_ENTRIES;
  const uint32_t rest = count - before;
  return static_cast<uint16_t>(rest < CF_PAGE_ENTRIES ? rest
                                                      : CF_PAGE_ENTRIES);
}

// Rounds up: 128 entries take one page, 129 take two. The sum is computed as int, so a count of
// 65535 does not wrap.
uint16_t pages_for(uint16_t count) {
  return static_cast<uint16_t>((count + CF_PAGE_ENTRIES - 1) /
                               CF_PAGE_ENTRIES);
}

uint8_t* entry_bytes(const CF_FILE* file, int32_t n) {
  return file->pages[n / CF_PAGE_ENTRIES] +
         (n % CF_PAGE_ENTRIES) * CF_ENTRY_SIZE;
}

}  // namespace

CF_MAP_ENTRY cf_get_entry(const CF_FILE* file, int32_t n) {
  return cf_decode_entry(entry_bytes(file, n));
}

// Leaves map_dirty alone; a caller whose change must reach the disk has to set it.
void cf_put_entry(CF_FILE* file, int32_t n, const CF_MAP_ENTRY& entry) {
  cf_encode_entry(entry, entry_bytes(file, n));
}

int16_t cf_add_block(CF_FILE* file) {
  const uint16_t m = file->header.block_count;
  const uint16_t page = m / CF_PAGE_ENTRIES;
  if (page >= file->page_slots) {
    const uint16_t bytes =
        static_cast<uint16_t>((page + 1) * sizeof(uint8_t*));
    void* grown = file->pages == nullptr ? mem_alloc(bytes)
                                         : mem_realloc(file->pages, bytes);
    if (grown == nullptr) {
      return cf_report(CF_NO_GROWN_DIRECTORY);
    }
    file->pages = static_cast<uint8_t**>(grown);
    // The test below and cf_release_map both read this slot, so it must be null until a page
    // exists.
    file->pages[page] = nullptr;
    file->page_slots = static_cast<uint16_t>(page + 1);
  }
  if (file->pages[page] == nullptr) {
    void* fresh = mem_calloc(CF_PAGE_ENTRIES, CF_ENTRY_SIZE);
    if (fresh == nullptr) return cf_report(CF_NO_GROWN_PAGE);
    file->pages[page] = static_cast<uint8_t*>(fresh);
  }
  // The count rises only after both allocations, so a failure leaves the map as it was and the
  // next call reuses a slot already added.
  file->header.block_count = static_cast<uint16_t>(m + 1);
  // The disk map lacks the new entry until the next save.
  file->map_dirty = 1;
  return 0;
}

int16_t cf_load_map(CF_FILE* file, uint32_t end) {
  const uint16_t count = file->header.block_count;
  if (count == 0) return 0;
  const uint16_t pages = pages_for(count);
  void* directory = mem_alloc(static_cast<uint16_t>(pages * sizeof(uint8_t*)));
  if (directory == nullptr) {
    return cf_report(CF_NO_MAP_DIRECTORY);
  }
  file->pages = static_cast<uint8_t**>(directory);
  file->page_slots = pages;
  // Null slots let cf_release_map clean up after a load that fails partway.
  for (uint16_t i = 0; i < pages; ++i) file->pages[i] = nullptr;
  if (hf_seek(file->store, end, DEVICE_SEEK_SET) != end) {
    return cf_report(CF_MAP_SEEK_FAILED);
  }
  for (uint16_t i = 0; i < pages; ++i) {
    // A full page is allocated even for a short last one, leaving room for cf_add_block to append.
    void* page = mem_calloc(CF_PAGE_ENTRIES, CF_ENTRY_SIZE);
    if (page == nullptr) return cf_report(CF_NO_MAP_PAGE);
    file->pages[i] = static_cast<uint8_t*>(page);
    const uint16_t bytes =
        static_cast<uint16_t>(entries_in_page(count, i) * CF_ENTRY_SIZE);
    if (hf_read(file->store, bytes, page) != bytes) {
      return cf_report(CF_MAP_READ_FAILED);
    }
  }
  file->map_dirty = 0;
  return 0;
}

int16_t cf_save_map(CF_FILE* file) {
  const uint16_t count = file->header.block_count;
  if (count == 0 || file->map_dirty == 0) return 0;
  // Asked for afresh because the block and header stored earlier in a flush may have allocated
  // records and moved the end.
  const uint32_t end = cf_store_end(file);
  if (end == HF_FAILED) return -1;
  if (hf_seek(file->store, end, DEVICE_SEEK_SET) != end) {
    return cf_report(CF_MAP_SAVE_SEEK_FAILED);
  }
  const uint16_t pages = pages_for(count);
  for (uint16_t i = 0; i < pages; ++i) {
    const uint16_t bytes =
        static_cast<uint16_t>(entries_in_page(count, i) * CF_ENTRY_SIZE);
    if (hf_write(file->store, bytes, file->pages[i]) != bytes) {
      return cf_report(CF_MAP_SAVE_WRITE_FAILED);
    }
  }
  // Cleared only after the last page is written, so a failed save is tried again at the next
  // flush.
  file->map_dirty = 0;
  return 0;
}

uint32_t cf_map_crc(const CF_FILE* file, uint32_t crc) {
  const uint16_t count = file->header.block_count;
  const uint16_t pages = pages_for(count);
  for (uint16_t i = 0; i < pages; ++i) {
    // Covers the same bytes cf_save_map writes, without the last page's unused tail: 130 entries
    // give 768 + 12 bytes.
    const uint32_t bytes = entries_in_page(count, i) * CF_ENTRY_SIZE;
    crc = crc32c(crc, file->pages[i], bytes);
  }
  return crc;
}

void cf_release_map(CF_FILE* file) {
  if (file->pages == nullptr) return;
  // Goes by slots, not by the block count, so pages beyond the count are freed too.
  for (uint16_t i = 0; i < file->page_slots; ++i) {
    if (file->pages[i] != nullptr) mem_free(file->pages[i]);
  }
  mem_free(file->pages);
  file->pages = nullptr;
  file->page_slots = 0;
}

}  // namespace revaro
