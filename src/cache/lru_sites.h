// Every report site of the block cache: the failure kind and the fixed line
// number each one reports.
#ifndef REVARO_CACHE_LRU_SITES_H
#define REVARO_CACHE_LRU_SITES_H

#include "base/report.h"
#include "cache/lru_report.h"

namespace revaro {

// Open and close.
constexpr REPORT_SITE LRU_NO_HANDLE_SLOT = {LRU_KIND_MEMORY, 649};
// A block size setting below 2, or a cache of 0 KB.
constexpr REPORT_SITE LRU_BAD_BLOCK_SIZE = {LRU_KIND_PARAM, 606};
// A cache too small to hold one whole block.
constexpr REPORT_SITE LRU_CACHE_TOO_SMALL = {LRU_KIND_PARAM, 615};
constexpr REPORT_SITE LRU_DEVICE_OPEN_FAILED = {LRU_KIND_OPEN, 621};
constexpr REPORT_SITE LRU_NO_POOL = {LRU_KIND_POOL, 624};
constexpr REPORT_SITE LRU_OPEN_SEEK_END_FAILED = {LRU_KIND_SEEK, 627};
constexpr REPORT_SITE LRU_OPEN_SEEK_START_FAILED = {LRU_KIND_SEEK, 630};
constexpr REPORT_SITE LRU_CLOSE_NOT_OPEN = {LRU_KIND_PARAM, 540};

// Positioning.
constexpr REPORT_SITE LRU_SEEK_NOT_OPEN = {LRU_KIND_PARAM, 690};
constexpr REPORT_SITE LRU_BAD_SEEK_ORIGIN = {LRU_KIND_PARAM, 693};
constexpr REPORT_SITE LRU_SEEK_OUT_OF_RANGE = {LRU_KIND_PARAM, 696};
constexpr REPORT_SITE LRU_TELL_NOT_OPEN = {LRU_KIND_PARAM, 700};
// A position that the 32-bit tell cannot give.
constexpr REPORT_SITE LRU_TELL_OUT_OF_RANGE = {LRU_KIND_PARAM, 701};

// Block lookup.
constexpr REPORT_SITE LRU_NO_BLOCK_ENTRY = {LRU_KIND_MEMORY, 773};

// Reading.
constexpr REPORT_SITE LRU_READ_NOT_OPEN = {LRU_KIND_PARAM, 880};
constexpr REPORT_SITE LRU_READ_BEFORE_START = {LRU_KIND_PARAM, 881};
constexpr REPORT_SITE LRU_READ_NO_ADDRESS = {LRU_KIND_POOL, 883};
// Filling a block for a read: measuring the device, seeking, reading.
constexpr REPORT_SITE LRU_READ_FILL_END_FAILED = {LRU_KIND_SEEK, 891};
constexpr REPORT_SITE LRU_READ_FILL_SEEK_FAILED = {LRU_KIND_SEEK, 897};
constexpr REPORT_SITE LRU_READ_FILL_READ_FAILED = {LRU_KIND_READ, 910};

// Writing.
constexpr REPORT_SITE LRU_WRITE_NOT_OPEN = {LRU_KIND_PARAM, 960};
constexpr REPORT_SITE LRU_WRITE_BEFORE_START = {LRU_KIND_PARAM, 961};
constexpr REPORT_SITE LRU_WRITE_PAST_MAX = {LRU_KIND_PARAM, 962};
constexpr REPORT_SITE LRU_WRITE_NO_ADDRESS = {LRU_KIND_POOL, 966};
// Filling a block for a partial write: measuring, seeking, reading.
constexpr REPORT_SITE LRU_WRITE_FILL_END_FAILED = {LRU_KIND_SEEK, 979};
constexpr REPORT_SITE LRU_WRITE_FILL_SEEK_FAILED = {LRU_KIND_SEEK, 985};
constexpr REPORT_SITE LRU_WRITE_FILL_READ_FAILED = {LRU_KIND_READ, 997};

// Write-back and flush.
constexpr REPORT_SITE LRU_WRITE_BACK_SEEK_FAILED = {LRU_KIND_SEEK, 359};
constexpr REPORT_SITE LRU_WRITE_BACK_NO_ADDRESS = {LRU_KIND_POOL, 364};
constexpr REPORT_SITE LRU_WRITE_BACK_FAILED = {LRU_KIND_WRITE, 367};
constexpr REPORT_SITE LRU_FLUSH_NOT_OPEN = {LRU_KIND_PARAM, 1010};

// Truncation.
constexpr REPORT_SITE LRU_TRUNCATE_NOT_OPEN = {LRU_KIND_PARAM, 1040};
constexpr REPORT_SITE LRU_TRUNCATE_BEFORE_START = {LRU_KIND_PARAM, 1041};
// A shorter length for a device that cannot truncate.
constexpr REPORT_SITE LRU_TRUNCATE_UNSUPPORTED = {LRU_KIND_PARAM, 1042};
constexpr REPORT_SITE LRU_TRUNCATE_END_FAILED = {LRU_KIND_SEEK, 1043};
constexpr REPORT_SITE LRU_TRUNCATE_DEVICE_FAILED = {LRU_KIND_WRITE, 1044};
// A length past the largest position the device takes.
constexpr REPORT_SITE LRU_TRUNCATE_PAST_REACH = {LRU_KIND_PARAM, 1045};
// lru_follow.
constexpr REPORT_SITE LRU_FOLLOW_FAILED = {LRU_KIND_READ, 1046};

}  // namespace revaro

#endif
