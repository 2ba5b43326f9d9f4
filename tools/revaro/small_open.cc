/*
 * Runs one question against a briefly opened file, folding the statuses of open, ask and close
 * into a single one, so that one message at the end covers all three failures.
 */
#include "small_open.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "messages.h"
#include "status_text.h"

namespace revaro::cli {

bool ask_open_file(const LibPath& path, const std::function<ZKW_STATUS(int16_t)>& ask) {
  // The smallest cache: only the header and the store's words are read.
  REVARO_OPTIONS options;
  revaro_options_init(&options);
  options.cache_kb = ZKW_MIN_CACHE_KB;
  options.cache_block_size = ZKW_MIN_BLOCK_SIZE;
  ZKW_STATUS status = ZKW_OK;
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
      status = ask(handle);
      // The handle is closed even when ask failed; ask's status then wins, and a close failure
      // counts only after a successful ask.
      const ZKW_STATUS closed = ZKW_CLOSE(handle);
      if (status == ZKW_OK) status = closed;
    }
  }
  if (status != ZKW_OK) {
    say_error(path.shown(), status_text(status));
    return false;
  }
  return true;
}

}  // namespace revaro::cli
