/*
 * Probes a file on its first open and gives the reference back when it looks damaged.
 */
#include "damaged.h"

#include <fcntl.h>

#include <cerrno>

namespace revaro::mount {

int refuse_damaged(OpenFiles& files, OpenFile* file, int flags) {
  if (file->references != 1) return 0;
  if ((flags & O_TRUNC) != 0 && (flags & O_ACCMODE) != O_RDONLY) return 0;
  REVARO_PROBE probe;
  // A failed probe lets the open stand.
  if (revaro_probe(file->path.c_str(), &probe) != ZKW_OK ||
      probe.kind != REVARO_PROBE_DAMAGED) {
    return 0;
  }
  files.release(file);
  return -EIO;
}

}  // namespace revaro::mount
