// How a library status reads to a program that called the file system.
#ifndef REVARO_MOUNT_STATUS_ERRNO_H
#define REVARO_MOUNT_STATUS_ERRNO_H

#include <revaro/revaro.h>

namespace revaro::mount {

// The errno (positive) that a failed call with this status gives; ZKW_OK
// gives 0. Made right after the call, on its thread: a failed transfer,
// seek or close gives the system's own number where the library kept it
// (ENOSPC for a full device), else EIO.
int status_errno(ZKW_STATUS status);

}  // namespace revaro::mount

#endif
