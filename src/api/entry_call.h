// What every exported file function shares: the start of a call, the
// handle check, and the status it returns.
#ifndef REVARO_API_ENTRY_CALL_H
#define REVARO_API_ENTRY_CALL_H

#include <cstdint>

#include "base/report.h"
#include "cache/lru_report.h"
#include "revaro/revaro.h"

namespace revaro {

// The reports the exported functions make themselves (tag "LRU").
constexpr REPORT_SITE ENTRY_NOT_OPEN = {LRU_KIND_PARAM, 1401};
constexpr REPORT_SITE ENTRY_BEFORE_START = {LRU_KIND_PARAM, 1402};
constexpr REPORT_SITE ENTRY_BEYOND_RANGE = {LRU_KIND_PARAM, 1403};
constexpr REPORT_SITE ENTRY_SEEK_OUT_OF_RANGE = {LRU_KIND_PARAM, 1404};
// A position or length that a 32-bit result cannot give.
constexpr REPORT_SITE ENTRY_PAST_32_BITS = {LRU_KIND_PARAM, 1405};
// A lower call failed without a report of its own.
constexpr REPORT_SITE ENTRY_OPEN_FAILED = {LRU_KIND_OPEN, 1410};
constexpr REPORT_SITE ENTRY_CLOSE_FAILED = {LRU_KIND_CLOSE, 1411};
constexpr REPORT_SITE ENTRY_FLUSH_FAILED = {LRU_KIND_WRITE, 1412};
constexpr REPORT_SITE ENTRY_READ_FAILED = {LRU_KIND_READ, 1413};
constexpr REPORT_SITE ENTRY_WRITE_FAILED = {LRU_KIND_WRITE, 1414};
constexpr REPORT_SITE ENTRY_LENGTH_FAILED = {LRU_KIND_READ, 1415};
constexpr REPORT_SITE ENTRY_TRUNCATE_FAILED = {LRU_KIND_WRITE, 1416};
constexpr REPORT_SITE ENTRY_FREE_SPACE_FAILED = {LRU_KIND_READ, 1417};

// Clears the last status at the start of an exported call.
void entry_begin();

// Whether a 32-bit transfer count fits: 0 to 65534.
bool entry_count_ok(int32_t count);

// Reports a failure found by the exported function itself, or one the
// layer below returned without reporting, unless the call already has one;
// returns the call's status, which is never ZKW_OK.
ZKW_STATUS entry_fail(REPORT_SITE site);

// The status of a call whose lower call failed or not (see entry_fail).
ZKW_STATUS entry_done(bool failed, REPORT_SITE site);

// Whether handle is an open handle; when it is not, the caller returns
// entry_fail(ENTRY_NOT_OPEN) before the cache sees it.
bool entry_handle_open(int16_t handle);

// The checks of a seek by offset from origin (ZKW_SEEK_*) and the target
// it reaches from the handle's position and length: ZKW_OK with *target,
// or the status to return having moved nothing (a target past 64 bits is
// out of range).
ZKW_STATUS entry_seek_target(int16_t handle, int64_t offset, int origin,
                             int64_t* target);

// The checks every transfer makes after its own: a buffer unless it moves
// nothing (empty), then an open handle at a position that is not negative.
// ZKW_OK, or the status to return having moved nothing.
ZKW_STATUS entry_transfer_check(int16_t handle, const void* buffer,
                                bool empty);

}  // namespace revaro

#endif
