/*
 * Turns what happens during an exported call into the status it returns. entry_begin clears the
 * last status, and entry_fail reports only while it is still clear, so a status that a lower layer
 * has already set is kept rather than overwritten. Argument errors skip this path and return
 * ZKW_E_PARAM with no report.
 */
#include "api/entry_call.h"

#include "api/entry_follow.h"
#include "api/error.h"
#include "api/status.h"
#include "base/seek_target.h"
#include "cache/lru.h"
#include "cache/lru_report.h"

namespace revaro {

namespace {

constexpr uint32_t COUNT_HIGH_SHIFT = 16;
constexpr uint32_t COUNT_FAILED = 0xFFFF;
const char* const ENTRY_MODULE = "LRU";

}  // namespace

void entry_begin() { set_last_status(ZKW_OK); }

bool entry_count_ok(int32_t count) {
  // As unsigned, a negative count has its high bits set and fails the same test as one that is too
  // large: -1 becomes 0xFFFFFFFF. 65535 passes the shift but is COUNT_FAILED.
  const uint32_t bits = static_cast<uint32_t>(count);
  return (bits >> COUNT_HIGH_SHIFT) == 0 && bits != COUNT_FAILED;
}

ZKW_STATUS entry_fail(REPORT_SITE site) {
  if (last_status() == ZKW_OK) lru_report(site);
  // Another hook may have taken the report; the call still fails.
  const int16_t status = last_status();
  return status != ZKW_OK ? status : status_for(ENTRY_MODULE, site.kind);
}

ZKW_STATUS entry_done(bool failed, REPORT_SITE site) {
  return failed ? entry_fail(site) : last_status();
}

bool entry_handle_open(int16_t handle) { return lru_is_open(handle); }

ZKW_STATUS entry_seek_target(int16_t handle, int64_t offset, int origin,
                             int64_t* target) {
  if (origin < ZKW_SEEK_SET || origin > ZKW_SEEK_END) return ZKW_E_PARAM;
  if (!entry_handle_open(handle)) return entry_fail(ENTRY_NOT_OPEN);
  // From the end of the latest commit of the file's writers.
  if (origin == ZKW_SEEK_END && !follow_latest(handle)) {
    return entry_fail(ENTRY_LENGTH_FAILED);
  }
  // Rebases the origin, since the public and device constants need not start at the same value.
  const auto device_origin =
      static_cast<int16_t>(origin - ZKW_SEEK_SET + DEVICE_SEEK_SET);
  if (!seek_target_wide(device_origin, offset, lru_tell_wide(handle),
                        lru_length_wide(handle), target)) {
    return entry_fail(ENTRY_SEEK_OUT_OF_RANGE);
  }
  return ZKW_OK;
}

ZKW_STATUS entry_transfer_check(int16_t handle, const void* buffer,
                                bool empty) {
  if (buffer == nullptr && !empty) return ZKW_E_PARAM;
  if (!entry_handle_open(handle)) return entry_fail(ENTRY_NOT_OPEN);
  if (lru_tell_wide(handle) < 0) return entry_fail(ENTRY_BEFORE_START);
  return ZKW_OK;
}

}  // namespace revaro
