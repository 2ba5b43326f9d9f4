// The exported file functions. Each clears the last status, checks its
// arguments, makes one call into the layer below, stores the result and
// returns the last status.
//
// The file layers are not linked in yet: no handle can be opened, so every
// handle is reported as not open and ZKW_OPEN fails after its checks.
#include "api/error.h"
#include "api/status.h"
#include "cache/lru_report.h"
#include "revaro/revaro.h"

namespace revaro {
namespace {

// Line of the report for a handle that is not open.
constexpr int16_t LINE_NOT_OPEN = 540;

ZKW_STATUS begin_call() {
  set_last_status(ZKW_OK);
  return ZKW_OK;
}

bool count_ok(int32_t count) {
  const uint32_t bits = static_cast<uint32_t>(count);
  return (bits >> 16) == 0 && (bits & 0xFFFF) != 0xFFFF;
}

}  // namespace
}  // namespace revaro

using namespace revaro;

extern "C" {

ZKW_STATUS ZKW_OPEN(int16_t* handle, const char* path, int16_t flags,
                    int16_t compression, int16_t cache_kb,
                    int16_t block_size) {
  begin_call();
  set_error_hook(status_hook);
  if ((flags & ZKW_FLAG_CREATE) != 0 && compression != ZKW_COMPRESSED &&
      compression != ZKW_PLAIN)
    return ZKW_E_PARAM;
  if (handle == nullptr) return ZKW_E_PARAM;
  if (path == nullptr || path[0] == '\0') return ZKW_E_PARAM;
  if (cache_kb < ZKW_MIN_CACHE_KB || cache_kb > ZKW_MAX_CACHE_KB)
    return ZKW_E_PARAM;
  if (block_size < ZKW_MIN_BLOCK_SIZE || block_size > ZKW_MAX_BLOCK_SIZE)
    return ZKW_E_PARAM;
  return ZKW_E_OPEN;
}

ZKW_STATUS ZKW_CLOSE(int16_t handle) {
  begin_call();
  (void)handle;
  lru_report(LRU_KIND_PARAM, LINE_NOT_OPEN);
  return last_status();
}

ZKW_STATUS ZKW_FLUSH(int16_t handle) {
  begin_call();
  (void)handle;
  lru_report(LRU_KIND_PARAM, LINE_NOT_OPEN);
  return last_status();
}

ZKW_STATUS ZKW_SEEK(int16_t handle, int32_t offset, int16_t origin,
                    int32_t* position) {
  begin_call();
  (void)handle;
  (void)offset;
  (void)position;
  if (origin < ZKW_SEEK_SET || origin > ZKW_SEEK_END) return ZKW_E_PARAM;
  lru_report(LRU_KIND_PARAM, LINE_NOT_OPEN);
  return last_status();
}

ZKW_STATUS ZKW_READ(int16_t handle, void* buffer, int32_t count,
                    int32_t* done) {
  begin_call();
  (void)handle;
  (void)buffer;
  if (!count_ok(count) || done == nullptr) return ZKW_E_PARAM;
  lru_report(LRU_KIND_PARAM, LINE_NOT_OPEN);
  return last_status();
}

ZKW_STATUS ZKW_WRITE(int16_t handle, const void* buffer, int32_t count,
                     int32_t* done) {
  begin_call();
  (void)handle;
  (void)buffer;
  if (!count_ok(count) || done == nullptr) return ZKW_E_PARAM;
  lru_report(LRU_KIND_PARAM, LINE_NOT_OPEN);
  return last_status();
}

ZKW_STATUS ZKW_TELL(int16_t handle, int32_t* position) {
  begin_call();
  (void)handle;
  if (position == nullptr) return ZKW_E_PARAM;
  lru_report(LRU_KIND_PARAM, LINE_NOT_OPEN);
  return last_status();
}

ZKW_STATUS ZKW_LENGTH(int16_t handle, int32_t* length) {
  begin_call();
  (void)handle;
  if (length == nullptr) return ZKW_E_PARAM;
  lru_report(LRU_KIND_PARAM, LINE_NOT_OPEN);
  return last_status();
}

ZKW_STATUS ZKW_PLENGTH(int16_t handle, int32_t* length) {
  begin_call();
  (void)handle;
  if (length == nullptr) return ZKW_E_PARAM;
  lru_report(LRU_KIND_PARAM, LINE_NOT_OPEN);
  return last_status();
}

ZKW_STATUS ZKW_EXISTS(const char* path, int16_t* kind, int32_t* logical,
                      int32_t* physical) {
  begin_call();
  (void)path;
  (void)logical;
  (void)physical;
  if (kind != nullptr) *kind = ZKW_KIND_MISSING;
  set_last_status(ZKW_OK);
  return ZKW_OK;
}

int16_t ZKW_VERSION(void) { return LIBRARY_VERSION; }

}  // extern "C"
