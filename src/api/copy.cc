// ZKW_COPY: the whole logical content of one file into a new compressed or
// plain file, under another name or in place of the source.
#include "api/copy.h"

#include "api/call_lock.h"
#include "api/copy_loop.h"
#include "api/copy_name.h"
#include "api/copy_result.h"
#include "api/status.h"
#include "base/memory.h"
#include "revaro/revaro.h"

namespace revaro {

namespace {

constexpr uint32_t COPY_SOURCE_FLAGS = 1;  // an existing file, read-only
constexpr int16_t BYTES_PER_KB = 1024;

// The result file's name and, in place, its reservation.
struct COPY_RESULT {
  char name[COPY_NAME_SIZE];
  int32_t reserved;
};

int16_t choose_result(const char* source, const char* target,
                      COPY_RESULT* result) {
  result->reserved = COPY_NO_RESERVATION;
  if (target != nullptr && target[0] != '\0') {
    return copy_name_take(result->name, target) ? ZKW_OK : ZKW_E_PARAM;
  }
  if (!copy_name_take(result->name, source)) return ZKW_E_PARAM;
  return copy_name_reserve(result->name, &result->reserved);
}

// A failed copy leaves a target as far as it got, but no temporary file:
// nobody else knows its name.
int16_t fail(const COPY_RESULT& result, int16_t status) {
  if (result.reserved != COPY_NO_RESERVATION) {
    copy_discard(result.name, result.reserved);
  }
  return status;
}

// Everything between opening the source and closing both handles.
int16_t copy_through_handles(const char* source, const COPY_RESULT& result,
                             const COPY_SETTINGS& settings, uint8_t* buffer,
                             ZKW_PROGRESS* progress, COPY_STAMP* stamp) {
  int16_t from = -1;
  int16_t status = settings.open(&from, source, settings.source);
  if (status != ZKW_OK) return status;
  if (copy_read_stamp(source, stamp) != 0) {
    ZKW_CLOSE(from);
    return ZKW_E_READ;
  }
  // Creating the result would truncate a source reached by the target's
  // name before a byte of it was read.
  if (result.reserved == COPY_NO_RESERVATION &&
      copy_same_file(result.name, *stamp)) {
    ZKW_CLOSE(from);
    return ZKW_E_PARAM;
  }
  int16_t to = -1;
  status = settings.open(&to, result.name, settings.result);
  if (status != ZKW_OK) {
    ZKW_CLOSE(from);
    return status;
  }
  {
    // The bytes move through the two handles alone: calls on other files
    // go on meanwhile.
    const CALL_SHARED shared;
    status = copy_loop(from, to, buffer, settings.step, progress);
  }
  ZKW_CLOSE(from);
  const int16_t closed = ZKW_CLOSE(to);
  return status != ZKW_OK ? status : closed;
}

}  // namespace

uint16_t copy_step(int32_t file_block_size, int32_t cache_block_size) {
  // Blocks past 16 bits are powers of two: steps of the largest power of
  // two 16 bits hold keep to their boundaries.
  constexpr int32_t WIDE_STEP = 32768;
  const int32_t larger = file_block_size > cache_block_size ? file_block_size
                                                            : cache_block_size;
  return static_cast<uint16_t>(larger <= UINT16_MAX ? larger : WIDE_STEP);
}

ZKW_STATUS copy_run(const char* source, const char* target,
                    const COPY_SETTINGS& settings, ZKW_PROGRESS* progress) {
  COPY_RESULT result;
  int16_t status = choose_result(source, target, &result);
  if (status != ZKW_OK) return status;
  uint8_t* buffer = static_cast<uint8_t*>(mem_alloc(settings.step));
  if (buffer == nullptr) return fail(result, ZKW_E_MEMORY);
  COPY_STAMP stamp;
  status = copy_through_handles(source, result, settings, buffer, progress,
                                &stamp);
  mem_free(buffer);
  if (status != ZKW_OK) return fail(result, status);
  status = copy_stamp_result(result.name, stamp, result.reserved);
  if (status != ZKW_OK) return fail(result, status);
  if (result.reserved == COPY_NO_RESERVATION) return ZKW_OK;
  return copy_replace_source(result.name, source, result.reserved);
}

}  // namespace revaro

using namespace revaro;

extern "C" ZKW_STATUS ZKW_COPY(const char* source, const char* target,
                               int16_t buffer_size, int16_t compression,
                               ZKW_PROGRESS* progress) {
  const CALL_GUARD guard;
  set_last_status(ZKW_OK);
  if (progress != nullptr) progress->cancel = 0;
  // A negative size would be refused by the source's open; it is refused
  // here before it could ask for a buffer of its unsigned value.
  if (source == nullptr || buffer_size <= 0) return ZKW_E_PARAM;
  // Both handles get the buffer size as their block size and a cache of
  // one block, and open through ZKW_OPEN's own checks.
  const int32_t cache_kb = (buffer_size + BYTES_PER_KB - 1) / BYTES_PER_KB;
  const COPY_SETTINGS settings = {
      entry_open_checked,
      {COPY_SOURCE_FLAGS, 0, cache_kb, buffer_size, buffer_size},
      {ZKW_FLAG_CREATE, compression, cache_kb, buffer_size, buffer_size},
      static_cast<uint16_t>(buffer_size)};
  return copy_run(source, target, settings, progress);
}
