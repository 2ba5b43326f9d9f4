/*
 * Asks the library for the free bytes in a file and weighs them by amount and by share.
 */
#include "free_space.h"

#include "revaro/revaro.h"
#include "small_open.h"

namespace revaro::cli {

bool read_free_space(const LibPath& path, int64_t* bytes) {
  // Filled first and copied out only on success, so a failed call leaves *bytes as it was.
  int64_t found = 0;
  if (!ask_open_file(path, [&found](int16_t handle) {
        return revaro_free_space64(handle, &found);
      }))
    return false;
  *bytes = found;
  return true;
}

bool worth_compacting(int64_t free_bytes, int64_t physical) {
  // Both limits must be met: 100 KiB free of 1000 KiB passes the first but is a share of only
  // 0.10.
  return free_bytes >= COMPACT_FROM_BYTES &&
         free_share(free_bytes, physical) >= COMPACT_FROM_SHARE;
}

double free_share(int64_t free_bytes, int64_t physical) {
  if (physical <= 0) return 0.0;
  return static_cast<double>(free_bytes) / static_cast<double>(physical);
}

}  // namespace revaro::cli
