// Files that look like compressed files cut short or damaged at their
// start, which the library opens as plain: served as their raw bytes they
// would pass for the content, so the mount refuses them.
#ifndef REVARO_MOUNT_DAMAGED_H
#define REVARO_MOUNT_DAMAGED_H

#include "open_files.h"

namespace revaro::mount {

// For a file just opened through files for an open(2) with flags: 0, or
// -EIO after releasing it when the library takes it for plain but it looks
// like a damaged compressed file. Asked only at the file's first opening
// (the library has then put back what a crash left half done), and not
// for an open that empties the file, which replaces what it held.
int refuse_damaged(OpenFiles& files, OpenFile* file, int flags);

}  // namespace revaro::mount

#endif
