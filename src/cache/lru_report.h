// The block cache's report wrappers: each reports one failure with the tag
// "LRU" and returns the failure value its caller must return.
#ifndef REVARO_CACHE_LRU_REPORT_H
#define REVARO_CACHE_LRU_REPORT_H

#include <cstdint>

#include "base/report.h"

namespace revaro {

// Failure kinds of the block cache.
constexpr int16_t LRU_KIND_MEMORY = 1;
constexpr int16_t LRU_KIND_PARAM = 2;
constexpr int16_t LRU_KIND_OPEN = 3;
constexpr int16_t LRU_KIND_CLOSE = 4;
constexpr int16_t LRU_KIND_SEEK = 5;
constexpr int16_t LRU_KIND_WRITE = 6;
constexpr int16_t LRU_KIND_READ = 7;
constexpr int16_t LRU_KIND_POOL = 10;

// Reports site and returns 16-bit -1 (open, close, flush, read, write).
int16_t lru_report(REPORT_SITE site);

// Reports site and returns 32-bit -1 (seek).
int32_t lru_report32(REPORT_SITE site);

// Reports site and returns null (block lookup).
void* lru_report_null(REPORT_SITE site);

}  // namespace revaro

#endif
