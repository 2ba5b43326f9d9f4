// Remote objects as files the library reads: the pager's file calls over
// them (REMOTE_STORE_FS) and a device of them (REMOTE_DEVICE), both
// read-only. An open that wants to write is refused (EROFS).
#ifndef REVARO_REMOTE_REMOTE_H
#define REVARO_REMOTE_REMOTE_H

#include <cstdint>

#include "base/device.h"
#include "pager/store_fs.h"

namespace revaro {

// Starts an open of the library's: handles opened until remote_end_open
// keep keep bytes of fetched ranges beside the latest, and an object closed
// meanwhile is held for the next open of its name, so that the looks of one
// open share its requests and its pin.
void remote_begin_open(int64_t keep);

// Ends it: the object held, if any, is freed.
void remote_end_open();

// The cause (platform/failure_cause.h) of a refused write open.
void remote_note_read_only();

// Whether the library was built with remote reading.
bool remote_supported();

extern const STORE_FS REMOTE_STORE_FS;
extern const DEVICE_OPS REMOTE_DEVICE;

}  // namespace revaro

#endif
