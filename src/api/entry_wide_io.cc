// revaro_read64 and revaro_write64: transfers of any size, passed to the
// cache in parts it takes.
#include <cstddef>
#include <cstdint>

#include "api/call_lock.h"
#include "api/entry_call.h"
#include "api/entry_capacity.h"
#include "api/entry_follow.h"
#include "api/status.h"
#include "base/device.h"
#include "cache/lru.h"
#include "revaro/revaro.h"

namespace revaro {

namespace {

// The largest part of one cache transfer: a multiple of every block size,
// so that parts from an aligned position stay aligned.
constexpr uint32_t WIDE_PART = uint32_t{1} << 30;

// The part of left bytes to move at position: up to the next multiple of
// WIDE_PART.
uint32_t part_at(int64_t position, size_t left) {
  const auto room = static_cast<uint32_t>(WIDE_PART - position % WIDE_PART);
  return static_cast<uint32_t>(left < room ? left : room);
}

}  // namespace

}  // namespace revaro

using namespace revaro;

extern "C" {

ZKW_STATUS revaro_read64(int16_t handle, void* buffer, size_t count,
                         size_t* done) {
  const HANDLE_GUARD guard(handle);
  entry_begin();
  if (done == nullptr) return ZKW_E_PARAM;
  const ZKW_STATUS status = entry_transfer_check(handle, buffer, count == 0);
  if (status != ZKW_OK) return status;
  const int64_t start = lru_tell_wide(handle);
  auto* out = static_cast<uint8_t*>(buffer);
  // A read-only handle reads one commit of the file's writers whole.
  FOLLOW_RUN run = {handle, 0, 0};
  size_t moved = 0;
  bool failed = false;
  do {
    if (!follow_begin(&run)) {
      *done = 0;
      return entry_fail(ENTRY_READ_FAILED);
    }
    if (run.tries > 1) lru_set_position(handle, start);
    moved = 0;
    failed = false;
    while (moved < count && !failed) {
      const uint32_t part = part_at(start + static_cast<int64_t>(moved),
                                    count - moved);
      const int64_t got = lru_read_wide(handle, out + moved, part);
      failed = got < 0;
      if (got > 0) moved += static_cast<size_t>(got);
      if (got < part) break;
    }
  } while (!follow_settled(&run));
  if (failed) {
    // The bytes before the failure are the caller's, as far as the
    // position moved past them.
    *done = static_cast<size_t>(lru_tell_wide(handle) - start);
    return entry_fail(ENTRY_READ_FAILED);
  }
  *done = moved;
  return last_status();
}

ZKW_STATUS revaro_write64(int16_t handle, const void* buffer, size_t count) {
  const HANDLE_GUARD guard(handle);
  entry_begin();
  const ZKW_STATUS status = entry_transfer_check(handle, buffer, count == 0);
  if (status != ZKW_OK) return status;
  const int64_t start = lru_tell_wide(handle);
  // Refused whole, as ZKW_WRITE refuses, when its end lies past what the
  // file can hold.
  const int64_t room = entry_capacity64(handle) - start;
  if (room < 0 || count > static_cast<uint64_t>(room)) {
    return entry_fail(ENTRY_BEYOND_RANGE);
  }
  const auto* in = static_cast<const uint8_t*>(buffer);
  size_t moved = 0;
  do {
    const uint32_t part = part_at(start + static_cast<int64_t>(moved),
                                  count - moved);
    if (lru_write_wide(handle, in + moved, part) != part) {
      return entry_fail(ENTRY_WRITE_FAILED);
    }
    moved += part;
  } while (moved < count);
  return last_status();
}

}  // extern "C"
