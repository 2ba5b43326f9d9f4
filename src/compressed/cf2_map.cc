#include "compressed/cf2_map.h"

#include <cstring>

#include "base/crc32c.h"
#include "base/little_endian.h"
#include "base/memory.h"
#include "compressed/cf2_sites.h"
#include "compressed/cf_report.h"
#include "records/hf.h"

namespace revaro {

namespace {

// The bits of a block number that choose the entry at each level.
constexpr uint32_t LEVEL_BITS = 8;

// Blocks below one entry of a page at level k.
uint64_t entry_span(uint32_t level) {
  return uint64_t{1} << (LEVEL_BITS * (level - 1));
}

// The page at level that covers block n.
uint64_t page_of(uint64_t n, uint32_t level) {
  return n >> (LEVEL_BITS * level);
}

uint32_t index_in(uint64_t page_number) {
  return static_cast<uint32_t>(page_number % CF2_PAGE_ENTRIES);
}

uint8_t* entry_bytes(uint8_t* page, uint32_t index) {
  return page + index * CF2_ENTRY_SIZE;
}

// The buffer of a level's page, allocated at its first use: 0, or -1.
int16_t page_buffer(CF2_FILE* file, uint32_t level) {
  CF2_PAGE& page = file->pages[level];
  if (page.bytes != nullptr) return 0;
  page.bytes = static_cast<uint8_t*>(mem_alloc(CF2_PAGE_ROOM));
  if (page.bytes == nullptr) return cf_report(CF2_NO_PAGE_BUFFER);
  return 0;
}

}  // namespace

int16_t cf2_read_page(CF2_FILE* file, const CF2_ENTRY& named, uint8_t* buffer) {
  if (named.record == 0) {
    std::memset(buffer, 0, CF2_PAGE_BYTES);
    return 0;
  }
  uint64_t length = 0;
  const int16_t found = hf_read_record_wide(file->store, named.record,
                                            CF2_PAGE_BYTES, buffer, &length);
  if (found < 0) return cf_report(CF2_PAGE_READ_FAILED);
  if (found == 0 || length < CF2_PAGE_BYTES) return cf_report(CF2_BAD_PAGE);
  std::memmove(buffer, buffer + HF_WIDE_WORD, CF2_PAGE_BYTES);
  if (crc32c(0, buffer, CF2_PAGE_BYTES) != named.crc) {
    return cf_report(CF2_PAGE_SUM_MISMATCH);
  }
  return 0;
}

namespace {

// Writes buffer into *record (a new record when 0) and gives its sum: 0,
// or -1 after a report.
int16_t write_page(CF2_FILE* file, uint64_t* record, const uint8_t* buffer,
                   uint32_t* crc) {
  if (*record == 0) {
    const uint64_t fresh = hf_alloc_wide(file->store, 0, CF2_PAGE_BYTES);
    if (fresh == HF_FAILED) return cf_report(CF2_PAGE_ALLOC_FAILED);
    *record = fresh;
  }
  if (hf_seek_wide(file->store, *record) != *record ||
      hf_write(file->store, CF2_PAGE_BYTES, buffer) != CF2_PAGE_BYTES) {
    return cf_report(CF2_PAGE_WRITE_FAILED);
  }
  *crc = crc32c(0, buffer, CF2_PAGE_BYTES);
  file->header_dirty = 1;
  return 0;
}

bool all_zero(const uint8_t* bytes) {
  for (uint32_t i = 0; i < CF2_PAGE_BYTES; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// Writes the held page of level back when changed and puts its record and
// sum into the page above it (held, by the path's order) or the header.
// A page of zeros that never had a record stays without one. 0, or -1.
int16_t write_back(CF2_FILE* file, uint32_t level) {
  CF2_PAGE& page = file->pages[level];
  if (page.valid == 0 || page.dirty == 0) return 0;
  CF2_ENTRY named = {page.record, 0, 0};
  if (page.record != 0 || !all_zero(page.bytes)) {
    if (write_page(file, &named.record, page.bytes, &named.crc) != 0) {
      return -1;
    }
    page.record = named.record;
    cf2_cache_update(&file->map_cache, level, page.number, named.record,
                     named.crc, page.bytes);
  } else {
    cf2_cache_drop(&file->map_cache, level, page.number);
  }
  page.dirty = 0;
  if (level == file->header.depth) {
    file->header.map_root = named.record;
    file->header.root_crc = named.crc;
    file->header_dirty = 1;
    return 0;
  }
  CF2_PAGE& above = file->pages[level + 1];
  if (above.valid == 0 || above.number != page.number / CF2_PAGE_ENTRIES) {
    return cf_report(CF2_PATH_BROKEN);
  }
  cf2_encode_entry(named, entry_bytes(above.bytes, index_in(page.number)));
  above.dirty = 1;
  return 0;
}

// Holds the pages on the path to block n: the pages off it are written back
// from the leaves up, the missing ones read from the top down. 0, or -1.
int16_t hold_path(CF2_FILE* file, uint64_t n) {
  const uint32_t depth = file->header.depth;
  for (uint32_t k = 1; k <= depth; ++k) {
    CF2_PAGE& page = file->pages[k];
    if (page.valid != 0 && page.number != page_of(n, k)) {
      if (write_back(file, k) != 0) return -1;
      page.valid = 0;
    }
  }
  for (uint32_t k = depth; k >= 1; --k) {
    CF2_PAGE& page = file->pages[k];
    if (page.valid != 0) continue;
    if (page_buffer(file, k) != 0) return -1;
    const uint64_t number = page_of(n, k);
    const CF2_ENTRY named =
        k == depth ? CF2_ENTRY{file->header.map_root, 0, file->header.root_crc}
                   : cf2_decode_entry(entry_bytes(file->pages[k + 1].bytes,
                                                  index_in(number)));
    if (named.record != 0 &&
        !cf2_cache_find(&file->map_cache, k, number, named.record, named.crc,
                        page.bytes)) {
      if (cf2_read_page(file, named, page.bytes) != 0 ||
          cf2_cache_keep(&file->map_cache, k, number, named.record,
                         named.crc, page.bytes) != 0) {
        return -1;
      }
    } else if (named.record == 0) {
      std::memset(page.bytes, 0, CF2_PAGE_BYTES);
    }
    page.number = number;
    page.record = named.record;
    page.valid = 1;
    page.dirty = 0;
  }
  return 0;
}

// Releases every block and page below the page named (at level), the page
// too: 0, or -1 after a report.
int16_t release_subtree(CF2_FILE* file, uint32_t level,
                        const CF2_ENTRY& named) {
  if (named.record == 0) return 0;
  if (page_buffer(file, level) != 0) return -1;
  uint8_t* bytes = file->pages[level].bytes;
  if (cf2_read_page(file, named, bytes) != 0) return -1;
  for (uint32_t i = 0; i < CF2_PAGE_ENTRIES; ++i) {
    const CF2_ENTRY child = cf2_decode_entry(entry_bytes(bytes, i));
    if (child.record == 0) continue;
    if (level == 1) {
      if (hf_free_wide(file->store, child.record) == HF_FAILED) {
        return cf_report(CF2_RECORD_FREE_FAILED);
      }
    } else if (release_subtree(file, level - 1, child) != 0) {
      return -1;
    }
  }
  if (hf_free_wide(file->store, named.record) == HF_FAILED) {
    return cf_report(CF2_PAGE_FREE_FAILED);
  }
  return 0;
}

// Cuts the page *named (at level, its first block first) to the blocks
// below keep: what lies wholly past is released, the page that straddles
// keep is cut in turn, and a page left with no entry is released (named
// then 0). 0, or -1 after a report.
int16_t cut_subtree(CF2_FILE* file, uint32_t level, uint64_t first,
                    uint64_t keep, CF2_ENTRY* named) {
  if (named->record == 0) return 0;
  if (page_buffer(file, level) != 0) return -1;
  uint8_t* bytes = file->pages[level].bytes;
  if (cf2_read_page(file, *named, bytes) != 0) return -1;
  const uint64_t span = entry_span(level);
  bool changed = false;
  for (uint32_t i = 0; i < CF2_PAGE_ENTRIES; ++i) {
    CF2_ENTRY child = cf2_decode_entry(entry_bytes(bytes, i));
    if (child.record == 0) continue;
    const uint64_t start = first + i * span;
    if (start >= keep) {
      const int16_t released =
          level == 1 ? (hf_free_wide(file->store, child.record) == HF_FAILED
                            ? cf_report(CF2_RECORD_FREE_FAILED)
                            : int16_t{0})
                     : release_subtree(file, level - 1, child);
      if (released != 0) return -1;
      child = CF2_ENTRY{0, 0, 0};
    } else if (level > 1 && keep - start < span) {
      const CF2_ENTRY before = child;
      if (cut_subtree(file, level - 1, start, keep, &child) != 0) return -1;
      // The level below used its own buffer; this page's is intact.
      if (child.record == before.record && child.crc == before.crc) continue;
    } else {
      continue;
    }
    cf2_encode_entry(child, entry_bytes(bytes, i));
    changed = true;
  }
  if (all_zero(bytes)) {
    if (hf_free_wide(file->store, named->record) == HF_FAILED) {
      return cf_report(CF2_PAGE_FREE_FAILED);
    }
    *named = CF2_ENTRY{0, 0, 0};
    return 0;
  }
  if (changed) return write_page(file, &named->record, bytes, &named->crc);
  return 0;
}

void forget_pages(CF2_FILE* file) {
  for (CF2_PAGE& page : file->pages) {
    page.valid = 0;
    page.dirty = 0;
  }
}

}  // namespace

CF2_ENTRY cf2_decode_entry(const uint8_t* in) {
  return CF2_ENTRY{load_le64(in), load_le32(in + 8), load_le32(in + 12)};
}

void cf2_encode_entry(const CF2_ENTRY& entry, uint8_t* out) {
  store_le64(out, entry.record);
  store_le32(out + 8, entry.stored);
  store_le32(out + 12, entry.crc);
}

int16_t cf2_get_entry(CF2_FILE* file, uint64_t n, CF2_ENTRY* entry) {
  if (hold_path(file, n) != 0) return -1;
  *entry = cf2_decode_entry(entry_bytes(file->pages[1].bytes, index_in(n)));
  return 0;
}

bool cf2_path_held(const CF2_FILE* file, uint64_t n) {
  for (uint32_t k = 1; k <= file->header.depth; ++k) {
    const CF2_PAGE& page = file->pages[k];
    if (page.valid == 0 || page.number != page_of(n, k)) return false;
  }
  return true;
}

int16_t cf2_put_entry(CF2_FILE* file, uint64_t n, const CF2_ENTRY& entry) {
  if (hold_path(file, n) != 0) return -1;
  cf2_encode_entry(entry, entry_bytes(file->pages[1].bytes, index_in(n)));
  file->pages[1].dirty = 1;
  return 0;
}

int16_t cf2_grow_map(CF2_FILE* file, uint64_t count) {
  CF2_HEADER& h = file->header;
  if (count <= h.block_count) return 0;
  const uint32_t depth = cf2_depth_for(count);
  if (depth == 0) return cf_report(CF2_WRITE_PAST_LIMIT);
  while (h.depth < depth) {
    if (h.depth == 0) {
      h.depth = 1;
      continue;
    }
    // The old top page gets its record and sum, which the new top's first
    // entry then names.
    if (write_back(file, h.depth) != 0) return -1;
    const uint32_t top = h.depth + 1;
    if (page_buffer(file, top) != 0) return -1;
    CF2_PAGE& page = file->pages[top];
    std::memset(page.bytes, 0, CF2_PAGE_BYTES);
    cf2_encode_entry(CF2_ENTRY{h.map_root, 0, h.root_crc}, page.bytes);
    page.number = 0;
    page.record = 0;
    page.valid = 1;
    page.dirty = h.map_root != 0 ? 1 : 0;
    h.map_root = 0;
    h.root_crc = 0;
    h.depth = top;
  }
  h.block_count = count;
  file->header_dirty = 1;
  return 0;
}

int16_t cf2_shrink_map(CF2_FILE* file, uint64_t count) {
  CF2_HEADER& h = file->header;
  if (count >= h.block_count) return 0;
  if (cf2_save_map(file) != 0) return -1;
  // The pages past count are released, those that straddle it rewritten.
  forget_pages(file);
  cf2_cache_clear(&file->map_cache);
  const uint64_t free_before = hf_free_total_wide(file->store);
  CF2_ENTRY root = {h.map_root, 0, h.root_crc};
  const int16_t cut = count == 0 ? release_subtree(file, h.depth, root)
                                 : cut_subtree(file, h.depth, 0, count, &root);
  if (cut != 0) return -1;
  if (count == 0) root = CF2_ENTRY{0, 0, 0};
  uint32_t depth = h.depth;
  const uint32_t wanted = cf2_depth_for(count);
  // Past the cut only the first entry of each top page above the new depth
  // can be left: it becomes the root.
  while (depth > wanted && root.record != 0) {
    if (page_buffer(file, depth) != 0) return -1;
    if (cf2_read_page(file, root, file->pages[depth].bytes) != 0) return -1;
    const CF2_ENTRY first = cf2_decode_entry(file->pages[depth].bytes);
    if (hf_free_wide(file->store, root.record) == HF_FAILED) {
      return cf_report(CF2_PAGE_FREE_FAILED);
    }
    root = first;
    --depth;
  }
  h.map_root = root.record;
  h.root_crc = root.record != 0 ? root.crc : 0;
  h.depth = wanted;
  h.block_count = count;
  file->header_dirty = 1;
  const uint64_t free_after = hf_free_total_wide(file->store);
  if (free_before != HF_FAILED && free_after != HF_FAILED &&
      free_after > free_before) {
    file->released_bytes += free_after - free_before;
  }
  return 0;
}

int16_t cf2_save_map(CF2_FILE* file) {
  for (uint32_t k = 1; k <= file->header.depth; ++k) {
    if (write_back(file, k) != 0) return -1;
  }
  return 0;
}

void cf2_forget_map(CF2_FILE* file) {
  forget_pages(file);
  cf2_cache_clear(&file->map_cache);
}

void cf2_release_map(CF2_FILE* file) {
  for (CF2_PAGE& page : file->pages) {
    if (page.bytes != nullptr) mem_free(page.bytes);
    page.bytes = nullptr;
    page.valid = 0;
  }
  cf2_cache_release(&file->map_cache);
}

}  // namespace revaro
