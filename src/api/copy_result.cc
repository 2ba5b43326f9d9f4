#include "api/copy_result.h"

#include <ctime>

#include "remote/remote_url.h"
#include "revaro/revaro.h"

namespace revaro {

namespace {

// Inode numbers are unique only within one device, so both fields must agree.
bool same(const FILE_ID& a, const FILE_ID& b) {
  return a.device == b.device && a.inode == b.inode;
}

// Whether name and the reservation's descriptor reach the same file.
bool still_reserved(const char* name, int32_t reserved) {
  FILE_ID at_name;
  FILE_ID held;
  return direct_path_identity(name, &at_name) == 0 &&
         direct_identity(reserved, &held) == 0 && same(at_name, held);
}

}  // namespace

namespace {

// What a copy of a remote object gets: the time of the copy, mode 0644, an
// identity no local file has.
constexpr uint16_t REMOTE_COPY_PERMISSIONS = 0644;

int16_t remote_stamp(COPY_STAMP* stamp) {
  timespec now;
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return -1;
  stamp->times = FILE_TIMES{now, now};
  stamp->permissions = REMOTE_COPY_PERMISSIONS;
  stamp->id = FILE_ID{UINT64_MAX - 1, UINT64_MAX};
  return 0;
}

}  // namespace

int16_t copy_read_stamp(const char* source, COPY_STAMP* stamp) {
  if (remote_is_url(source)) return remote_stamp(stamp);
  const int32_t fd = direct_open_read(source);
  if (fd == DIRECT_FAILED) return -1;
  const bool read = file_times_read(fd, &stamp->times) == 0 &&
                    direct_permissions(fd, &stamp->permissions) == 0 &&
                    direct_identity(fd, &stamp->id) == 0;
  direct_close(fd);
  return read ? 0 : -1;
}

// A name whose identity cannot be read counts as a different file.
bool copy_same_file(const char* name, const COPY_STAMP& stamp) {
  FILE_ID id;
  return direct_path_identity(name, &id) == 0 && same(id, stamp.id);
}

int16_t copy_stamp_result(const char* name, const COPY_STAMP& stamp,
                          int32_t reserved) {
  const int32_t fd = direct_open_write(name);
  if (fd == DIRECT_FAILED) return ZKW_E_WRITE;
  bool done = file_times_write(fd, stamp.times) == 0;
  // A target named by the caller gets the times only, with neither permissions nor a sync.
  if (done && reserved != COPY_NO_RESERVATION) {
    FILE_ID opened;
    FILE_ID held;
    done = direct_identity(fd, &opened) == 0 &&
           direct_identity(reserved, &held) == 0 && same(opened, held) &&
           direct_set_permissions(fd, stamp.permissions) == 0 &&
           direct_sync(fd) == 0;
  }
  // A failed close also fails the stamp, even when the steps before it worked.
  if (direct_close(fd) != 0) done = false;
  return done ? ZKW_OK : ZKW_E_WRITE;
}

int16_t copy_replace_source(const char* temporary, const char* source,
                            int32_t reserved) {
  // Either way the reservation is closed here, by copy_discard or below, so the caller must not
  // discard it again.
  if (!still_reserved(temporary, reserved) ||
      direct_rename(temporary, source) != 0) {
    copy_discard(temporary, reserved);
    return ZKW_E_WRITE;
  }
  direct_close(reserved);
  // The data is already durable under the new name's inode; the directory
  // entry follows. A failure here cannot be undone and leaves the file
  // complete under the source's name.
  direct_sync_directory(source);
  return ZKW_OK;
}

void copy_discard(const char* temporary, int32_t reserved) {
  // If the name now reaches another file, that file is left alone.
  if (still_reserved(temporary, reserved)) direct_remove(temporary);
  direct_close(reserved);
}

}  // namespace revaro
