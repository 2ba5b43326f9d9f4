// The space inside a format-2 file that holds no block: its free chunks and
// the unused ends of block records past the store's rounding, found through
// the map as the handle holds it.
#include "base/memory.h"
#include "compressed/cf2.h"
#include "compressed/cf2_block.h"
#include "compressed/cf2_file.h"
#include "compressed/cf2_map.h"
#include "compressed/cf2_sites.h"
#include "compressed/cf_report.h"
#include "records/hf.h"

namespace revaro {

namespace {

struct WALK {
  CF2_FILE* file;
  uint8_t* scratch[CF2_MAX_DEPTH + 1];  // a page a level not held
  uint64_t unused;
  uint64_t end;  // the store end: no sum of space passes it
};

// Whether the handle holds the page of level with number number.
const uint8_t* held(const CF2_FILE* file, uint32_t level, uint64_t number) {
  const CF2_PAGE& page = file->pages[level];
  return page.valid != 0 && page.number == number ? page.bytes : nullptr;
}

// Adds the unused ends of the blocks below the page of level and number,
// named by named when the handle does not hold it: 0, or -1 after a report.
int16_t walk(WALK* w, uint32_t level, uint64_t number, const CF2_ENTRY& named) {
  const uint8_t* bytes = held(w->file, level, number);
  if (bytes == nullptr) {
    if (named.record == 0) return 0;
    if (w->scratch[level] == nullptr) {
      w->scratch[level] = static_cast<uint8_t*>(mem_alloc(CF2_PAGE_ROOM));
      if (w->scratch[level] == nullptr) return cf_report(CF2_NO_PAGE_BUFFER);
    }
    if (cf2_read_page(w->file, named, w->scratch[level]) != 0) return -1;
    bytes = w->scratch[level];
  }
  for (uint32_t i = 0; i < CF2_PAGE_ENTRIES; ++i) {
    const CF2_ENTRY entry = cf2_decode_entry(bytes + i * CF2_ENTRY_SIZE);
    const uint64_t child = number * CF2_PAGE_ENTRIES + i;
    if (level > 1) {
      if ((entry.record != 0 || held(w->file, level - 1, child) != nullptr) &&
          walk(w, level - 1, child, entry) != 0) {
        return -1;
      }
      continue;
    }
    if (entry.record == 0) continue;
    const uint64_t room = hf_record_length_wide(w->file->store, entry.record);
    if (room == HF_FAILED) return cf_report(CF2_BAD_ENTRY);
    // The store rounds every record up; a fresh pack has that too.
    const uint64_t stored = entry.stored & ~CF2_RAW;
    const uint64_t taken =
        (stored + HF_WIDE_ALIGN - 1) / HF_WIDE_ALIGN * HF_WIDE_ALIGN;
    if (room < taken) return cf_report(CF2_BAD_ENTRY);
    w->unused += room - taken;
    if (w->unused > w->end) return cf_report(CF2_BAD_ENTRY);
  }
  return 0;
}

}  // namespace

int64_t cf2_free_space(int16_t handle) {
  CF2_FILE* file = cf2_file(handle);
  if (file == nullptr) return cf_report(CF2_NOT_OPEN);
  if (cf2_settle_blocks(file) != 0) return -1;
  WALK w = {file, {}, 0, 0};
  w.end = hf_end_wide(file->store);
  w.unused = hf_free_total_wide(file->store);
  if (w.end == HF_FAILED || w.unused == HF_FAILED) {
    return cf_report(CF2_FILE_LENGTH_FAILED);
  }
  if (w.unused > w.end) return cf_report(CF2_BAD_ENTRY);
  const CF2_HEADER& h = file->header;
  const int16_t walked =
      h.depth == 0 ? 0 : walk(&w, h.depth, 0, {h.map_root, 0, h.root_crc});
  for (uint8_t* page : w.scratch) {
    if (page != nullptr) mem_free(page);
  }
  return walked != 0 ? -1 : static_cast<int64_t>(w.unused);
}

}  // namespace revaro
