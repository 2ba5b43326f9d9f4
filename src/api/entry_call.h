// What every exported file function shares: the start of a call, the
// handle check, and the status it returns.
#ifndef REVARO_API_ENTRY_CALL_H
#define REVARO_API_ENTRY_CALL_H

#include <cstdint>

#include "revaro/revaro.h"

namespace revaro {

// Lines of the reports the exported functions make themselves (tag "LRU").
constexpr int16_t ENTRY_LINE_NOT_OPEN = 1401;
constexpr int16_t ENTRY_LINE_NEGATIVE_POSITION = 1402;
constexpr int16_t ENTRY_LINE_BEYOND_RANGE = 1403;
constexpr int16_t ENTRY_LINE_SEEK_RANGE = 1404;
// A lower call failed without a report of its own.
constexpr int16_t ENTRY_LINE_OPEN_FAILED = 1410;
constexpr int16_t ENTRY_LINE_CLOSE_FAILED = 1411;
constexpr int16_t ENTRY_LINE_FLUSH_FAILED = 1412;
constexpr int16_t ENTRY_LINE_READ_FAILED = 1413;
constexpr int16_t ENTRY_LINE_WRITE_FAILED = 1414;
constexpr int16_t ENTRY_LINE_LENGTH_FAILED = 1415;
constexpr int16_t ENTRY_LINE_TRUNCATE_FAILED = 1416;

// Clears the last status at the start of an exported call.
void entry_begin();

// Whether a 32-bit transfer count fits: 0 to 65534.
bool entry_count_ok(int32_t count);

// Reports a failure found by the exported function itself, or one the
// layer below returned without reporting, unless the call already has one;
// returns the call's status, which is never ZKW_OK.
ZKW_STATUS entry_fail(int16_t kind, int16_t line);

// The status of a call whose lower call failed or not (see entry_fail).
ZKW_STATUS entry_done(bool failed, int16_t kind, int16_t line);

// Whether handle is an open handle; when it is not, the caller returns
// entry_fail(LRU_KIND_PARAM, ENTRY_LINE_NOT_OPEN) before the cache sees it.
bool entry_handle_open(int16_t handle);

}  // namespace revaro

#endif
