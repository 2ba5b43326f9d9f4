/*
 * Keeps a growing list of records in pages allocated on demand, beside a bitmap of wrong blocks.
 * The list is filled first, then put in order by an in-place heap sort, because its reader walks
 * it once alongside the chunks. Pages never move once allocated, so a reference to a record lasts
 * until the release.
 */
#include "api/check_records.h"

#include <cstring>

#include "base/memory.h"

namespace revaro {

namespace {

bool before(const CHECK_RECORD& a, const CHECK_RECORD& b) {
  return a.record != b.record ? a.record < b.record : a.block < b.block;
}

void swap_at(CHECK_RECORDS* list, uint32_t i, uint32_t j) {
  const CHECK_RECORD t = records_at(list, i);
  records_at(list, i) = records_at(list, j);
  records_at(list, j) = t;
}

// Moves the record at i down the heap of the first n records.
void sift_down(CHECK_RECORDS* list, uint32_t i, uint32_t n) {
  for (;;) {
    uint32_t largest = i;
    const uint32_t l = 2 * i + 1;
    const uint32_t r = l + 1;
    if (l < n && before(records_at(list, largest), records_at(list, l))) {
      largest = l;
    }
    if (r < n && before(records_at(list, largest), records_at(list, r))) {
      largest = r;
    }
    if (largest == i) return;
    swap_at(list, i, largest);
    i = largest;
  }
}

}  // namespace

// The zeroed page pointers let records_release run on a list that is only partly filled.
bool records_begin(CHECK_RECORDS* list) {
  std::memset(list, 0, sizeof *list);
  list->marks = static_cast<uint8_t*>(mem_calloc(CHECK_MARK_BYTES, 1));
  return list->marks != nullptr;
}

void records_release(CHECK_RECORDS* list) {
  for (CHECK_RECORD*& page : list->pages) {
    if (page != nullptr) mem_free(page);
    page = nullptr;
  }
  if (list->marks != nullptr) mem_free(list->marks);
  list->marks = nullptr;
  list->count = 0;
}

bool records_add(CHECK_RECORDS* list, const CHECK_RECORD& record) {
  const uint32_t page = list->count / CHECK_RECORDS_PER_PAGE;
  // A full list also gives false, after 16 * 4096 = 65536 records.
  if (page >= CHECK_RECORD_PAGES) return false;
  if (list->pages[page] == nullptr) {
    list->pages[page] = static_cast<CHECK_RECORD*>(
        mem_alloc(CHECK_RECORDS_PER_PAGE * sizeof(CHECK_RECORD)));
    if (list->pages[page] == nullptr) return false;
  }
  list->pages[page][list->count % CHECK_RECORDS_PER_PAGE] = record;
  ++list->count;
  return true;
}

// i must be below count, since the page of a later record may not be allocated.
CHECK_RECORD& records_at(CHECK_RECORDS* list, uint32_t i) {
  return list->pages[i / CHECK_RECORDS_PER_PAGE][i % CHECK_RECORDS_PER_PAGE];
}

void records_sort(CHECK_RECORDS* list) {
  const uint32_t n = list->count;
  // Records from n / 2 on have no children, so the heap is built from the last parent back to the
  // root.
  for (uint32_t i = n / 2; i-- > 0;) sift_down(list, i, n);
  for (uint32_t end = n; end > 1; --end) {
    // The root is the largest left; it goes behind the shrinking heap.
    swap_at(list, 0, end - 1);
    sift_down(list, 0, end - 1);
  }
}

void records_mark(CHECK_RECORDS* list, uint16_t block) {
  if (block == CHECK_HEADER_BLOCK) return;
  // Block 10 is bit 2 of byte 1.
  list->marks[block / 8] = static_cast<uint8_t>(list->marks[block / 8] |
                                                1u << (block % 8));
}

bool records_marked(const CHECK_RECORDS* list, uint16_t block) {
  if (block == CHECK_HEADER_BLOCK) return false;
  return (list->marks[block / 8] >> (block % 8) & 1u) != 0;
}

}  // namespace revaro
