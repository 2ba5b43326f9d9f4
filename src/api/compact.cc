// revaro_compact: a compressed file rewritten in place as a fresh copy of
// its content with its own block size.
#include "api/call_lock.h"
#include "api/copy.h"
#include "api/options.h"
#include "api/status.h"
#include "cache/lru.h"
#include "compressed/cf.h"
#include "compressed/cf2.h"
#include "compressed/cf2_block.h"
#include "compressed/cf_sums_format.h"
#include "revaro/revaro.h"

namespace revaro {

namespace {

// The block size of the compressed file at path through *block_size,
// whether it carries block checksums (valid or stale) through *summed, and
// whether it is of format 2 through *format2 (then its codec and level
// through *codec and *level). ZKW_OK; ZKW_E_PARAM for a plain file; else
// the open's status.
ZKW_STATUS compressed_block_size(const char* path, uint32_t* block_size,
                                 bool* summed, bool* format2, int32_t* codec,
                                 int32_t* level) {
  REVARO_OPTIONS read;
  options_read(nullptr, &read);
  int16_t handle = -1;
  const ZKW_STATUS status =
      entry_open_settings(&handle, path, options_open_settings(read));
  if (status != ZKW_OK) return status;
  *format2 = lru_device(handle) == &CF2_DEVICE;
  const bool compressed = lru_device(handle) == &CF_DEVICE || *format2;
  if (*format2) {
    // Every block carries its sum.
    *block_size = cf2_block_size(lru_device_handle(handle));
    *summed = true;
    cf2_packing(lru_device_handle(handle), codec, level);
  } else if (compressed) {
    *block_size = cf_block_size(lru_device_handle(handle));
    *summed = cf_sums_state(lru_device_handle(handle)) != CF_SUMS_NONE;
  }
  ZKW_CLOSE(handle);
  set_last_status(ZKW_OK);
  return compressed ? ZKW_OK : ZKW_E_PARAM;
}

}  // namespace

}  // namespace revaro

using namespace revaro;

extern "C" ZKW_STATUS revaro_compact(const char* path, int32_t flags,
                                     ZKW_PROGRESS* progress) {
  const CALL_GUARD guard;
  set_last_status(ZKW_OK);
  if (progress != nullptr) progress->cancel = 0;
  const uint32_t bits = static_cast<uint32_t>(flags);
  // A compaction keeps the file's format.
  constexpr uint32_t KNOWN = OPTIONS_RESULT_FLAGS & ~REVARO_FLAG_FORMAT2;
  if ((bits & ~KNOWN) != 0) return ZKW_E_PARAM;
  if (path == nullptr || path[0] == '\0') return ZKW_E_PARAM;
  uint32_t block_size = 0;
  bool summed = false;
  bool format2 = false;
  int32_t codec = REVARO_CODEC_NATIVE;
  int32_t level = 0;
  ZKW_STATUS status = compressed_block_size(path, &block_size, &summed,
                                            &format2, &codec, &level);
  if (status != ZKW_OK) return status;
  // The bytes a copy writes do not depend on the cache, only on the block
  // size and the content, so the default cache serves.
  REVARO_OPTIONS read;
  options_read(nullptr, &read);
  COPY_SETTINGS settings;
  settings.open = entry_open_settings;
  settings.source = options_open_settings(read);
  settings.result = options_open_settings(read);
  settings.result.flags = ZKW_FLAG_CREATE | bits;
  // A file made with checksums keeps them, fresh.
  if (summed) settings.result.flags |= ZKW_FLAG_CHECKSUMS;
  if (format2) settings.result.flags |= REVARO_FLAG_FORMAT2;
  settings.result.compression = ZKW_COMPRESSED;
  settings.result.file_block_size = static_cast<int32_t>(block_size);
  // And its codec.
  settings.result.codec = codec;
  settings.result.level = level;
  settings.step = copy_step(settings.result.file_block_size,
                            read.cache_block_size);
  return copy_run(path, nullptr, settings, progress);
}
