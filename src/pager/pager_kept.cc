// The descriptor an open hands down from its look at the file to the handle
// it then opens: the file is opened once for both.
#include <cstring>

#include "pager/pager.h"
#include "pager/pager_file.h"
#include "platform/failure_cause.h"

namespace revaro {

namespace {

enum class KEPT_STAGE : uint8_t {
  IDLE,     // nothing asked
  ARMED,    // the next handle on the path opens the descriptor to keep
  OPENED,   // that handle is open; its close parks the descriptor
  PARKED,   // the descriptor waits for the next handle on the path
};

// One open at a time keeps a descriptor: opens hold the process lock.
struct KEPT {
  KEPT_STAGE stage;
  const char* path;   // the caller's, alive for the call
  const STORE_FS* fs; // the table the descriptor was opened through
  bool writable;      // opened read-write
  int32_t fd;
};

KEPT g_kept = {KEPT_STAGE::IDLE, nullptr, nullptr, false, -1};

bool kept_path(const char* path) {
  return g_kept.path != nullptr && std::strcmp(path, g_kept.path) == 0;
}

// Opens for the look: read-write when the handle to come writes, read-only
// where the file refuses that (the handle's own open then fails as it
// always did).
int32_t open_to_keep(const STORE_FS* fs, const char* path, uint16_t mode,
                     uint16_t permission) {
  if (g_kept.writable) {
    const FAILURE_CAUSE before = cause_noted();
    const int32_t fd = fs->open(path, MODE_OPEN_WRITE, permission);
    if (fd >= 0) return fd;
    cause_note(before.error_number, before.reason);
    g_kept.writable = false;
  }
  return fs->open(path, mode, permission);
}

}  // namespace

void pager_keep_begin(const char* path, bool writable) {
  pager_keep_end();
  g_kept.stage = KEPT_STAGE::ARMED;
  g_kept.path = path;
  g_kept.writable = writable;
}

void pager_keep_end() {
  if (g_kept.stage == KEPT_STAGE::PARKED) g_kept.fs->close(g_kept.fd);
  g_kept = {KEPT_STAGE::IDLE, nullptr, nullptr, false, -1};
}

int32_t kept_open(PAGER_FILE* file, const char* path, uint16_t mode,
                  uint16_t permission) {
  const STORE_FS* fs = file->fs;
  const bool plain_open = (mode & (MODE_CREATE | MODE_TRUNCATE)) == 0;
  if (!plain_open || !kept_path(path)) return fs->open(path, mode, permission);
  if (g_kept.stage == KEPT_STAGE::ARMED && !file->writable) {
    const int32_t fd = open_to_keep(fs, path, mode, permission);
    if (fd < 0) {
      pager_keep_end();
      return fd;
    }
    g_kept.stage = KEPT_STAGE::OPENED;
    g_kept.fs = fs;
    g_kept.fd = fd;
    file->parks = true;
    return fd;
  }
  if (g_kept.stage == KEPT_STAGE::PARKED && g_kept.fs == fs &&
      (g_kept.writable || !file->writable)) {
    const int32_t fd = g_kept.fd;
    g_kept = {KEPT_STAGE::IDLE, nullptr, nullptr, false, -1};
    return fd;
  }
  return fs->open(path, mode, permission);
}

int16_t kept_close(PAGER_FILE* file) {
  if (file->parks && g_kept.stage == KEPT_STAGE::OPENED &&
      g_kept.fd == file->fd) {
    g_kept.stage = KEPT_STAGE::PARKED;
    return 0;
  }
  return file->fs->close(file->fd);
}

}  // namespace revaro
