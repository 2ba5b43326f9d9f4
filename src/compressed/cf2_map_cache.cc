/*
 * Keeps copies of map pages in a set-associative table that is made at the first page kept and
 * gets its page buffers slot by slot. A page's level and number pick one set, which is then
 * searched way by way; a hit also needs the record and sum of the entry naming the page. Writers
 * overwrite or drop the copy when a page changes, so a set holds at most one copy of a page. Level
 * 0 alone marks a slot empty: dropping and clearing keep the buffers, and only a release frees
 * them.
 */
#include "compressed/cf2_map_cache.h"

#include <cstring>

#include "base/memory.h"
#include "compressed/cf2_file.h"
#include "compressed/cf2_sites.h"
#include "compressed/cf_report.h"

namespace revaro {

namespace {

// Read only when a cache makes its slots, so a later change leaves caches already in use as they
// are.
uint32_t g_sets = CF2_CACHE_SETS;

// The first slot of the set of the page of level and number: the leaves
// in turn, so that consecutive leaves fill every set before sharing one.
CF2_CACHED* set_of(const CF2_MAP_CACHE* cache, uint32_t level,
                   uint64_t number) {
  uint64_t key = number;
  // Page 0 exists at every level, so index pages are scattered by level and number instead of all
  // sharing set 0 with leaf 0.
  if (level > 1) key = (number + level) * 0x9E3779B97F4A7C15ull >> 32;
  // With 236 sets, leaf 237 falls in set 1, whose first slot is 4.
  return cache->slots + key % cache->sets * CF2_CACHE_WAYS;
}

CF2_CACHED* slot_of(CF2_MAP_CACHE* cache, uint32_t level, uint64_t number) {
  if (cache->slots == nullptr) return nullptr;
  CF2_CACHED* set = set_of(cache, level, number);
  for (uint32_t i = 0; i < CF2_CACHE_WAYS; ++i) {
    // Record and sum are not compared, so a stale copy is found too and gets overwritten in place.
    if (set[i].level == level && set[i].number == number) return &set[i];
  }
  return nullptr;
}

// The slot a new page of level takes in set: an empty one, else the leaf
// used longest ago, else the index page used longest ago.
CF2_CACHED* victim(CF2_CACHED* set) {
  CF2_CACHED* best = &set[0];
  for (uint32_t i = 0; i < CF2_CACHE_WAYS; ++i) {
    CF2_CACHED* s = &set[i];
    if (s->level == 0) return s;
    const bool leaf = s->level == 1, best_leaf = best->level == 1;
    // Between a leaf and an index page the leaf goes, even if used later: a leaf used at 90 is
    // given up before an index page used at 3.
    if (leaf != best_leaf ? leaf : s->used < best->used) best = s;
  }
  return best;
}

void fill(CF2_MAP_CACHE* cache, CF2_CACHED* s, uint32_t level,
          uint64_t number, uint64_t record, uint32_t crc,
          const uint8_t* bytes) {
  std::memcpy(s->bytes, bytes, CF2_PAGE_BYTES);
  s->number = number;
  s->record = record;
  s->crc = crc;
  s->level = static_cast<uint8_t>(level);
  s->used = ++cache->clock;
}

}  // namespace

void cf2_cache_configure(uint32_t pages) {
  const uint32_t sets = pages / CF2_CACHE_WAYS;
  // 10 pages give 2 sets, so 8 pages; 1000 would give 250 sets and is held to 236.
  g_sets = sets == 0 || sets > CF2_CACHE_SETS ? CF2_CACHE_SETS : sets;
}

bool cf2_cache_find(CF2_MAP_CACHE* cache, uint32_t level, uint64_t number,
                    uint64_t record, uint32_t crc, uint8_t* out) {
  CF2_CACHED* s = slot_of(cache, level, number);
  if (s == nullptr || s->record != record || s->crc != crc) return false;
  std::memcpy(out, s->bytes, CF2_PAGE_BYTES);
  s->used = ++cache->clock;
  return true;
}

int16_t cf2_cache_keep(CF2_MAP_CACHE* cache, uint32_t level, uint64_t number,
                       uint64_t record, uint32_t crc, const uint8_t* bytes) {
  if (cache->slots == nullptr) {
    const size_t size = sizeof(CF2_CACHED) * CF2_CACHE_WAYS * g_sets;
    cache->slots = static_cast<CF2_CACHED*>(mem_alloc_wide(size));
    if (cache->slots == nullptr) return cf_report(CF2_NO_PAGE_BUFFER);
    // Zeros make each slot empty with a null buffer, which the search for a victim and the
    // allocation below rely on.
    std::memset(cache->slots, 0, size);
    cache->sets = g_sets;
  }
  CF2_CACHED* s = slot_of(cache, level, number);
  if (s == nullptr) s = victim(set_of(cache, level, number));
  // A slot given up or dropped still has its buffer, so each slot allocates once; after a failure
  // it stays empty.
  if (s->bytes == nullptr) {
    s->level = 0;
    s->bytes = static_cast<uint8_t*>(mem_alloc(CF2_PAGE_BYTES));
    if (s->bytes == nullptr) return cf_report(CF2_NO_PAGE_BUFFER);
  }
  fill(cache, s, level, number, record, crc, bytes);
  return 0;
}

void cf2_cache_update(CF2_MAP_CACHE* cache, uint32_t level, uint64_t number,
                      uint64_t record, uint32_t crc, const uint8_t* bytes) {
  CF2_CACHED* s = slot_of(cache, level, number);
  if (s != nullptr) fill(cache, s, level, number, record, crc, bytes);
}

void cf2_cache_drop(CF2_MAP_CACHE* cache, uint32_t level, uint64_t number) {
  CF2_CACHED* s = slot_of(cache, level, number);
  if (s != nullptr) s->level = 0;
}

void cf2_cache_clear(CF2_MAP_CACHE* cache) {
  if (cache->slots == nullptr) return;
  // The clock and use times can stay, since empty slots are taken before any times are compared.
  for (uint32_t i = 0; i < cache->sets * CF2_CACHE_WAYS; ++i) {
    cache->slots[i].level = 0;
  }
}

void cf2_cache_release(CF2_MAP_CACHE* cache) {
  if (cache->slots == nullptr) return;
  for (uint32_t i = 0; i < cache->sets * CF2_CACHE_WAYS; ++i) {
    if (cache->slots[i].bytes != nullptr) mem_free(cache->slots[i].bytes);
  }
  mem_free(cache->slots);
  cache->slots = nullptr;
  cache->clock = 0;
}

uint32_t cf2_cache_bytes(const CF2_MAP_CACHE* cache) {
  if (cache->slots == nullptr) return 0;
  const uint32_t slots = cache->sets * CF2_CACHE_WAYS;
  uint32_t bytes = sizeof(CF2_CACHED) * slots;
  for (uint32_t i = 0; i < slots; ++i) {
    // Cleared slots count too, as their buffers are still held.
    if (cache->slots[i].bytes != nullptr) bytes += CF2_PAGE_BYTES;
  }
  return bytes;
}

}  // namespace revaro
