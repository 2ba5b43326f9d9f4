// ZKW_READ and ZKW_WRITE.
#include <cstdint>

#include "api/call_lock.h"
#include "api/entry_call.h"
#include "api/entry_capacity.h"
#include "api/entry_follow.h"
#include "base/device.h"
#include "cache/lru.h"
#include "revaro/revaro.h"

namespace revaro {

namespace {

// The checks both transfers share: the count, the result pointer, a buffer
// for a count that is not 0, then an open handle at a position that is not
// negative and fits 32 bits (a 64-bit seek may have moved it past them).
// ZKW_OK, or the status to return having written nothing.
ZKW_STATUS check_transfer(int16_t handle, const void* buffer, int32_t count,
                          const int32_t* done) {
  if (!entry_count_ok(count) || done == nullptr) return ZKW_E_PARAM;
  const ZKW_STATUS status = entry_transfer_check(handle, buffer, count == 0);
  if (status != ZKW_OK) return status;
  if (lru_tell_wide(handle) > INT32_MAX) return entry_fail(ENTRY_PAST_32_BITS);
  return ZKW_OK;
}

}  // namespace

}  // namespace revaro

using namespace revaro;

extern "C" {

ZKW_STATUS ZKW_READ(int16_t handle, void* buffer, int32_t count,
                    int32_t* done) {
  const HANDLE_GUARD guard(handle);
  entry_begin();
  const ZKW_STATUS status = check_transfer(handle, buffer, count, done);
  if (status != ZKW_OK) return status;
  // Nothing lies past the largest position; asking for it would only make
  // the end of the range overflow. In a file that goes on past it, a read
  // stopping there would pass for its end: refused instead.
  const int64_t start = lru_tell_wide(handle);
  const int64_t room = INT32_MAX - start;
  // A read-only handle reads one commit of the file's writers whole: at
  // once while nothing changes, else in tries.
  FOLLOW_RUN run = {handle, 0, 0};
  uint16_t got = 0;
  if (count <= room) {
    const LRU_QUIET quiet =
        lru_read_quiet(handle, buffer, static_cast<uint16_t>(count), &got);
    if (quiet == LRU_QUIET::READ) {
      *done = got;
      return entry_done(got == DEVICE_IO_FAILED, ENTRY_READ_FAILED);
    }
    // A read beside a change counts as the first try.
    if (quiet == LRU_QUIET::MOVED) run.tries = 1;
  }
  do {
    if (!follow_begin(&run)) {
      *done = 0;
      return entry_fail(ENTRY_READ_FAILED);
    }
    if (run.tries > 1) lru_set_position(handle, start);
    int32_t want = count;
    if (want > room) {
      if (lru_length_wide(handle) > INT32_MAX) {
        follow_settled(&run);
        return entry_fail(ENTRY_PAST_32_BITS);
      }
      want = static_cast<int32_t>(room);
    }
    got = lru_read(handle, buffer, static_cast<uint16_t>(want));
  } while (!follow_settled(&run));
  *done = got;
  return entry_done(got == DEVICE_IO_FAILED, ENTRY_READ_FAILED);
}

ZKW_STATUS ZKW_WRITE(int16_t handle, const void* buffer, int32_t count,
                     int32_t* done) {
  const HANDLE_GUARD guard(handle);
  entry_begin();
  const ZKW_STATUS status = check_transfer(handle, buffer, count, done);
  if (status != ZKW_OK) return status;
  // Refused whole, before any byte reaches the cache: a write whose end
  // lies past what the file can hold (a compressed file's last block, or
  // the largest 32-bit position) would otherwise be taken and then fail
  // only when its blocks are written back.
  if (count > entry_capacity(handle) - lru_tell_wide(handle)) {
    return entry_fail(ENTRY_BEYOND_RANGE);
  }
  const uint16_t put =
      lru_write(handle, buffer, static_cast<uint16_t>(count));
  *done = put;
  return entry_done(put == DEVICE_IO_FAILED, ENTRY_WRITE_FAILED);
}

}  // extern "C"
