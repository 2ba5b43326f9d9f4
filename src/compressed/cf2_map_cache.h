// The clean map pages a format-2 handle keeps beside the path it holds:
// each checked against its sum once, when read from the store, and found
// again by its level, number, record and sum, so that a page the writer
// changed or moved (a new sum or record in the entry above) is never
// taken for the one kept. A bounded number of pages, in sets of a few;
// a set full gives up its leaf used longest ago, an index page only when
// it holds no leaf.
#ifndef REVARO_COMPRESSED_CF2_MAP_CACHE_H
#define REVARO_COMPRESSED_CF2_MAP_CACHE_H

#include <cstdint>

namespace revaro {

// Pages kept at most: sets of ways. 944 pages of 4 KiB, their slots and the
// held path stay under 4 MiB a handle, and hold the whole map of a file of
// 3.6 GiB in blocks of 16 KiB.
constexpr uint32_t CF2_CACHE_WAYS = 4;
constexpr uint32_t CF2_CACHE_SETS = 236;
constexpr uint32_t CF2_CACHE_PAGES = CF2_CACHE_WAYS * CF2_CACHE_SETS;

// One kept page: its bytes (CF2_PAGE_BYTES, null until first filled) as
// the record named holds them, checked against sum.
struct CF2_CACHED {
  uint8_t* bytes;
  uint64_t number;  // page number at its level
  uint64_t record;
  uint64_t used;    // the cache's clock at its last use
  uint32_t crc;
  uint8_t level;    // 0: the slot is empty
};

struct CF2_MAP_CACHE {
  CF2_CACHED* slots;  // sets x CF2_CACHE_WAYS, null until a first page
  uint32_t sets;      // fixed when the slots are made
  uint64_t clock;
};

// The pages the caches of handles keep from now on (a multiple of
// CF2_CACHE_WAYS, at least one set, at most CF2_CACHE_PAGES); 0 for
// CF2_CACHE_PAGES. Tests keep few, so that pages are given up.
void cf2_cache_configure(uint32_t pages);

// Copies the page of level and number, as the entry naming it (record,
// sum) gives it, into out when kept: whether it was.
bool cf2_cache_find(CF2_MAP_CACHE* cache, uint32_t level, uint64_t number,
                    uint64_t record, uint32_t crc, uint8_t* out);

// Keeps bytes as the page of level and number in record with sum crc, in
// place of any copy of that page: a page the store holds as named, just
// checked. 0, or -1 after a report when no memory holds it.
int16_t cf2_cache_keep(CF2_MAP_CACHE* cache, uint32_t level, uint64_t number,
                       uint64_t record, uint32_t crc, const uint8_t* bytes);

// Puts bytes, just written into record with sum crc, in place of the copy
// kept of the page of level and number, when one is: nothing is allocated.
void cf2_cache_update(CF2_MAP_CACHE* cache, uint32_t level, uint64_t number,
                      uint64_t record, uint32_t crc, const uint8_t* bytes);

// Forgets the page of level and number.
void cf2_cache_drop(CF2_MAP_CACHE* cache, uint32_t level, uint64_t number);

// Forgets every page; the buffers stay for later pages.
void cf2_cache_clear(CF2_MAP_CACHE* cache);

// Releases the buffers.
void cf2_cache_release(CF2_MAP_CACHE* cache);

// Bytes the cache holds: its slots and the buffers filled.
uint32_t cf2_cache_bytes(const CF2_MAP_CACHE* cache);

}  // namespace revaro

#endif
