// ZKW_OPEN: the argument checks, the choice between the plain and the
// compressed device, and the open through the cache; the same open, from
// settings checked elsewhere, for revaro_open and the copies.
#include "api/entry_open.h"

#include "api/call_lock.h"
#include "api/classify.h"
#include "api/entry_call.h"
#include "api/error.h"
#include "api/expand_alone.h"
#include "api/status.h"
#include "base/device.h"
#include "cache/lru.h"
#include "codec/codec.h"
#include "compressed/cf.h"
#include "compressed/cf2.h"
#include "compressed/cf2_header.h"
#include "pager/pager.h"
#include "pager/store_fs.h"
#include "remote/remote.h"
#include "remote/remote_url.h"
#include "revaro/revaro.h"

namespace revaro {

namespace {

struct OPEN_CHOICE {
  const DEVICE_OPS* device;
  uint16_t mode;
  uint16_t permission;
};

ZKW_STATUS check_arguments(const int16_t* handle, const char* path,
                           const OPEN_SETTINGS& settings) {
  if ((settings.flags & ZKW_FLAG_CREATE) != 0 &&
      settings.compression != ZKW_COMPRESSED &&
      settings.compression != ZKW_PLAIN) {
    return ZKW_E_PARAM;
  }
  if (handle == nullptr) return ZKW_E_PARAM;
  if (path == nullptr || path[0] == '\0') return ZKW_E_PARAM;
  if (settings.cache_kb < ZKW_MIN_CACHE_KB ||
      settings.cache_kb > ZKW_MAX_CACHE_KB) {
    return ZKW_E_PARAM;
  }
  if (settings.cache_block_size < ZKW_MIN_BLOCK_SIZE ||
      settings.cache_block_size > ZKW_MAX_BLOCK_SIZE) {
    return ZKW_E_PARAM;
  }
  return ZKW_OK;
}

// The device of an existing file, by its class. A file that carried the
// compressed magic but does not open as one is refused, never served as
// plain bytes; so is one that could not be examined.
ZKW_STATUS choose_existing(const char* path, uint32_t flags, bool extended,
                           OPEN_CHOICE* choice) {
  // Through the pager, which first puts back what a crash left half done;
  // the descriptor it looks through is the one the open then uses.
  pager_keep_begin(path, (flags & ZKW_FLAG_WRITE) != 0);
  const CLASSIFICATION found = classify_file(path, &PAGER_DEVICE);
  // Looking at a plain file as a compressed one reports.
  set_last_status(ZKW_OK);
  classify_keep_cause(found);
  choice->device = &JOURNAL_DEVICE;
  choice->mode =
      (flags & ZKW_FLAG_WRITE) != 0 ? MODE_OPEN_WRITE : MODE_OPEN_READ;
  choice->permission = 0;
  switch (found.answer) {
    case FILE_CLASS::MISSING:
      return ZKW_E_OPEN;
    case FILE_CLASS::UNEXAMINED:
      return found.status;
    case FILE_CLASS::DAMAGED:
      return ZKW_E_FORMAT;
    case FILE_CLASS::PLAIN:
      // The twelve address 2^31 - 1 bytes: past them a file does not open
      // through ZKW_OPEN, as it never did.
      if (!extended && found.logical > INT32_MAX) return ZKW_E_SEEK;
      break;
    case FILE_CLASS::COMPRESSED:
      if (extended && found.version == CF2_VERSION) {
        choice->device = &CF2_DEVICE;
        break;
      }
      if (found.version != LIBRARY_VERSION) return ZKW_E_VERSION;
      choice->device = &CF_DEVICE;
      break;
  }
  return ZKW_OK;
}

// The start of every open: the last status cleared, the library's hook in
// place, and the block size and codec of files created from now on.
void begin_open(int32_t file_block_size) {
  entry_begin();
  set_error_hook(status_hook);
  cf_configure(static_cast<uint16_t>(file_block_size), block_compress,
               block_decompress);
}

// Everything after the checks: the device and mode, then the cache.
ZKW_STATUS open_local(int16_t* handle, const char* path,
                      const OPEN_SETTINGS& settings) {
  OPEN_CHOICE choice;
  if ((settings.flags & ZKW_FLAG_CREATE) != 0) {
    const bool format2 = (settings.flags & REVARO_FLAG_FORMAT2) != 0;
    choice.device = settings.compression != ZKW_COMPRESSED ? &JOURNAL_DEVICE
                    : format2                              ? &CF2_DEVICE
                                                           : &CF_DEVICE;
    if (format2) {
      cf2_configure(static_cast<uint32_t>(settings.file_block_size));
      cf2_configure_codec(settings.codec, settings.level);
    }
    choice.mode = MODE_CREATE_FILE;
    choice.permission = PERM_CREATE_FILE;
  } else {
    const ZKW_STATUS status =
        choose_existing(path, settings.flags, settings.extended, &choice);
    if (status != ZKW_OK) {
      pager_keep_end();
      return status;
    }
  }
  lru_configure(static_cast<uint16_t>(settings.cache_block_size),
                static_cast<uint16_t>(settings.cache_kb), choice.device);
  pager_set_durable((settings.flags & ZKW_FLAG_DURABLE) != 0);
  // Checksums are chosen when a file is created; later opens find them.
  cf_set_checksums((settings.flags & ZKW_FLAG_CREATE) != 0 &&
                   (settings.flags & ZKW_FLAG_CHECKSUMS) != 0);
  cf_set_read_ahead(static_cast<uint16_t>(settings.threads), expand_alone);
  cf_set_compacting(settings.compacting);
  const int16_t opened = lru_open(path, choice.mode, choice.permission);
  pager_keep_end();
  cf_set_compacting(false);
  cf_set_read_ahead(0, nullptr);
  cf_set_checksums(false);
  cf2_configure_codec(REVARO_CODEC_NATIVE, 0);
  pager_set_durable(false);
  if (opened != -1) {
    call_lock_opened(opened, path, (choice.mode & MODE_READ_WRITE) != 0);
    // A read-only handle's open read one commit; its writers go on.
    lru_follow(opened, FOLLOW_LOOK);
  }
  *handle = opened;
  return entry_done(opened == -1, ENTRY_OPEN_FAILED);
}

// revaro_open of a remote object's name: read-only, its bytes through the
// pager's file calls over the object, the range cache as large as the
// block cache.
ZKW_STATUS open_remote(int16_t* handle, const char* path,
                       const OPEN_SETTINGS& settings) {
  if ((settings.flags & (ZKW_FLAG_CREATE | ZKW_FLAG_WRITE)) != 0) {
    remote_note_read_only();
    return ZKW_E_OPEN;
  }
  const STORE_FS* local = store_fs();
  set_store_fs(&REMOTE_STORE_FS);
  remote_begin_open(int64_t{settings.cache_kb} * 1024);
  const ZKW_STATUS status = open_local(handle, path, settings);
  remote_end_open();
  set_store_fs(local);
  return status;
}

// The twelve take every name for a local one, as they always did.
ZKW_STATUS open_through_cache(int16_t* handle, const char* path,
                              const OPEN_SETTINGS& settings) {
  if (settings.extended && remote_is_url(path)) {
    return open_remote(handle, path, settings);
  }
  return open_local(handle, path, settings);
}

}  // namespace

ZKW_STATUS entry_open_checked(int16_t* handle, const char* path,
                              const OPEN_SETTINGS& settings) {
  // The block size reaches the compressed layer before it is checked.
  begin_open(settings.cache_block_size);
  const ZKW_STATUS status = check_arguments(handle, path, settings);
  if (status != ZKW_OK) return status;
  return open_through_cache(handle, path, settings);
}

ZKW_STATUS entry_open_settings(int16_t* handle, const char* path,
                               const OPEN_SETTINGS& settings) {
  begin_open(settings.file_block_size);
  return open_through_cache(handle, path, settings);
}

}  // namespace revaro

using namespace revaro;

extern "C" ZKW_STATUS ZKW_OPEN(int16_t* handle, const char* path,
                               int16_t flags, int16_t compression,
                               int16_t cache_kb, int16_t block_size) {
  const CALL_GUARD guard;
  const OPEN_SETTINGS settings = {static_cast<uint16_t>(flags), compression,
                                  cache_kb, block_size, block_size};
  return entry_open_checked(handle, path, settings);
}
