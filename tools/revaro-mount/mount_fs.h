// The file system a mount shows: every file under the source directory with
// its content (plain or compressed alike) and its logical length as its
// size; directories, symbolic links and permissions pass through.
#ifndef REVARO_MOUNT_MOUNT_FS_H
#define REVARO_MOUNT_MOUNT_FS_H

#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <mutex>
#include <string>

#include "link_names.h"
#include "open_files.h"
#include "size_cache.h"

namespace revaro::mount {

// Everything one mount keeps. The operations on names (lookups, opens,
// renames, removals, changes of status) hold names while they run, and so
// does every use of files, sizes and links; reads, writes, flushes and
// syncs hold only the locks of the file they are on (see HandleUse), so
// that they run side by side with each other and with those on names.
struct MountState {
  MountState(std::string source_root, std::string mount_point, CreateOptions options);

  std::string source;  // absolute, without a trailing '/'
  // The mount's own directory at the top of the source tree, made while a
  // file removed while open needs a name for its journal; never shown.
  std::string stash_name;
  std::string stash;
  std::string mount_point;  // absolute
  std::once_flag read_ahead;  // raised at the first open
  DirectoryTimes directories;
  OpenFiles files;
  SizeCache sizes;
  LinkNames links;
  std::mutex names;
};

// The operations table handed to the file system library; each operation
// finds its MountState as the mount's private data.
const struct fuse_operations* mount_operations();

}  // namespace revaro::mount

#endif
