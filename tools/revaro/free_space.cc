/*
 * Asks the library how much of a compressed file is unused and judges whether that justifies a
 * rewrite. The file is opened only for the query and closed again before any library error is
 * reported.
 */
#include "free_space.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "messages.h"
#include "revaro/revaro.h"
#include "status_text.h"

namespace revaro::cli {

bool read_free_space(const LibPath& path, int64_t* bytes) {
  // The smallest cache: only the store's words are read.
  REVARO_OPTIONS options;
  revaro_options_init(&options);
  options.cache_kb = ZKW_MIN_CACHE_KB;
  options.cache_block_size = ZKW_MIN_BLOCK_SIZE;
  ZKW_STATUS status = ZKW_OK;
  int32_t found = 0;
  {
    WorkingDirectory inside(path);
    if (!inside.ok()) {
      say_error(path.shown(),
                std::string("cannot enter its directory: ") + std::strerror(errno));
      return false;
    }
    int16_t handle = -1;
    status = revaro_open(&handle, path.lib(), &options);
    if (status == ZKW_OK) {
      status = revaro_free_space(handle, &found);
      const ZKW_STATUS closed = ZKW_CLOSE(handle);
      // An error from the query outranks one from closing; a failed close alone still makes the
      // whole read fail.
      if (status == ZKW_OK) status = closed;
    }
  }
  if (status != ZKW_OK) {
    say_error(path.shown(), status_text(status));
    return false;
  }
  *bytes = found;
  return true;
}

bool worth_compacting(int64_t free_bytes, int64_t physical) {
  // Both limits must hold: 80,000 bytes free of 400,000 passes (0.2), of 1,000,000 fails (0.08),
  // and 60,000 of 100,000 fails for being under 65,536.
  return free_bytes >= COMPACT_FROM_BYTES &&
         free_share(free_bytes, physical) >= COMPACT_FROM_SHARE;
}

double free_share(int64_t free_bytes, int64_t physical) {
  // Avoids dividing by zero.
  if (physical <= 0) return 0.0;
  return static_cast<double>(free_bytes) / static_cast<double>(physical);
}

}  // namespace revaro::cli
