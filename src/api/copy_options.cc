// revaro_copy: ZKW_COPY's copy with the settings of an options record.
#include "api/call_lock.h"
#include "api/copy.h"
#include "api/options.h"
#include "api/status.h"
#include "revaro/revaro.h"

namespace revaro {

namespace {

constexpr uint32_t SOURCE_FLAGS = 0;  // an existing file, read-only

}  // namespace

}  // namespace revaro

using namespace revaro;

extern "C" ZKW_STATUS revaro_copy(const char* source, const char* target,
                                  const REVARO_OPTIONS* options,
                                  ZKW_PROGRESS* progress) {
  const CALL_GUARD guard;
  set_last_status(ZKW_OK);
  if (progress != nullptr) progress->cancel = 0;
  REVARO_OPTIONS read;
  const ZKW_STATUS status = options_read(options, &read);
  if (status != ZKW_OK) return status;
  if (source == nullptr || source[0] == '\0') return ZKW_E_PARAM;
  COPY_SETTINGS settings;
  settings.open = entry_open_settings;
  settings.source = options_open_settings(read);
  settings.source.flags = SOURCE_FLAGS;
  settings.result = options_open_settings(read);
  settings.result.flags =
      ZKW_FLAG_CREATE |
      (options_created_flags(read.flags) & OPTIONS_RESULT_FLAGS);
  // A compressed result receives whole blocks per step.
  settings.step = copy_step(read.file_block_size, read.cache_block_size);
  return copy_run(source, target, settings, progress);
}
