// ZKW_OPEN: the argument checks, the choice between the plain and the
// compressed device, and the open through the cache.
#include "api/entry_call.h"
#include "api/entry_probe.h"
#include "api/error.h"
#include "api/status.h"
#include "base/device.h"
#include "cache/lru.h"
#include "codec/codec.h"
#include "compressed/cf.h"
#include "revaro/revaro.h"

namespace revaro {

namespace {

struct OPEN_CHOICE {
  const DEVICE_OPS* device;
  uint16_t mode;
  uint16_t permission;
};

ZKW_STATUS check_arguments(const int16_t* handle, const char* path,
                           int16_t flags, int16_t compression,
                           int16_t cache_kb, int16_t block_size) {
  if ((flags & ZKW_FLAG_CREATE) != 0 && compression != ZKW_COMPRESSED &&
      compression != ZKW_PLAIN) {
    return ZKW_E_PARAM;
  }
  if (handle == nullptr) return ZKW_E_PARAM;
  if (path == nullptr || path[0] == '\0') return ZKW_E_PARAM;
  if (cache_kb < ZKW_MIN_CACHE_KB || cache_kb > ZKW_MAX_CACHE_KB) {
    return ZKW_E_PARAM;
  }
  if (block_size < ZKW_MIN_BLOCK_SIZE || block_size > ZKW_MAX_BLOCK_SIZE) {
    return ZKW_E_PARAM;
  }
  return ZKW_OK;
}

// The device of an existing file, by its kind. A file that carried the
// compressed magic but cannot be opened as one is refused, never served as
// plain bytes; so is any answer the probe gave while short of memory.
ZKW_STATUS choose_existing(const char* path, int16_t flags,
                           OPEN_CHOICE* choice) {
  bool starved = false;
  const int16_t kind = entry_probe(path, &starved);
  // The probe's attempt to open a plain file as a compressed one reports.
  set_last_status(ZKW_OK);
  if (kind == ZKW_KIND_MISSING) return ZKW_E_OPEN;
  if (starved && (kind == ZKW_KIND_PLAIN || kind == CF_PROBE_DAMAGED)) {
    return ZKW_E_MEMORY;
  }
  if (kind == CF_PROBE_DAMAGED) return ZKW_E_FORMAT;
  if (kind == ZKW_KIND_PLAIN) {
    choice->device = &PLAIN_DEVICE;
  } else if (kind != LIBRARY_VERSION) {
    return ZKW_E_VERSION;
  } else {
    choice->device = &CF_DEVICE;
  }
  choice->mode =
      (flags & ZKW_FLAG_WRITE) != 0 ? MODE_OPEN_WRITE : MODE_OPEN_READ;
  choice->permission = 0;
  return ZKW_OK;
}

}  // namespace

}  // namespace revaro

using namespace revaro;

extern "C" ZKW_STATUS ZKW_OPEN(int16_t* handle, const char* path,
                               int16_t flags, int16_t compression,
                               int16_t cache_kb, int16_t block_size) {
  entry_begin();
  set_error_hook(status_hook);
  cf_configure(static_cast<uint16_t>(block_size), block_compress,
               block_decompress);
  ZKW_STATUS status = check_arguments(handle, path, flags, compression,
                                      cache_kb, block_size);
  if (status != ZKW_OK) return status;
  OPEN_CHOICE choice;
  if ((flags & ZKW_FLAG_CREATE) != 0) {
    choice.device =
        compression == ZKW_COMPRESSED ? &CF_DEVICE : &PLAIN_DEVICE;
    choice.mode = MODE_CREATE_FILE;
    choice.permission = PERM_CREATE_FILE;
  } else {
    status = choose_existing(path, flags, &choice);
    if (status != ZKW_OK) return status;
  }
  lru_configure(static_cast<uint16_t>(block_size),
                static_cast<uint16_t>(cache_kb), choice.device);
  const int16_t opened = lru_open(path, choice.mode, choice.permission);
  *handle = opened;
  return entry_done(opened == -1, ENTRY_OPEN_FAILED);
}
