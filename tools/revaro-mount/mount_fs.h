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

// Everything one mount keeps; every operation holds lock while it runs.
struct MountState {
  MountState(std::string source_root, CreateOptions options);

  std::string source;  // absolute, without a trailing '/'
  // The mount's own directory at the top of the source tree, made while a
  // file removed while open needs a name for its journal; never shown.
  std::string stash_name;
  std::string stash;
  OpenFiles files;
  SizeCache sizes;
  LinkNames links;
  std::mutex lock;
};

// The operations table handed to the file system library; each operation
// finds its MountState as the mount's private data.
const struct fuse_operations* mount_operations();

}  // namespace revaro::mount

#endif
