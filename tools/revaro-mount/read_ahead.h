// How far the kernel reads ahead in the files of a mount. Its default for
// a user-space file system is 128 KiB, the most the mount can ask for when
// it starts; a larger window keeps several reads of one stream going at
// once, which the mount serves side by side.
#ifndef REVARO_MOUNT_READ_AHEAD_H
#define REVARO_MOUNT_READ_AHEAD_H

#include <string>

namespace revaro::mount {

// The read-ahead a mount asks for, in KB.
constexpr int READ_AHEAD_KB = 4096;

// Raises the kernel's read-ahead for the mount at mount_point to
// READ_AHEAD_KB, where it is less and the kernel lets this process set it
// (the system's administrator may; in a user namespace nobody may); else
// leaves it as it is. Called once the mount is made; touches nothing of
// the mount itself, so it may run inside one of its requests.
void raise_read_ahead(const std::string& mount_point);

}  // namespace revaro::mount

#endif
