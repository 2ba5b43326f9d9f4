#include "api/classify.h"

#include <cstring>

#include "api/status.h"
#include "base/memory.h"
#include "compressed/cf.h"
#include "compressed/cf2_probe.h"
#include "compressed/cf_format.h"
#include "compressed/cf_open.h"
#include "compressed/cf_state.h"
#include "pager/pager.h"
#include "revaro/revaro.h"

namespace revaro {

// ZKW_EXISTS gives the version as the kind.
static_assert(CF2_VERSION == REVARO_KIND_FORMAT2);

namespace {

// What the watch over one examination has seen. Examinations run only in
// calls that hold the process lock alone, so one watch serves the library.
struct WATCH {
  const DEVICE_OPS* below;  // the device examined through
  int16_t held;             // the one handle open below, for every look
  MEM_HOOKS hooks;          // the memory hooks in force before the watch
  int16_t status;           // the first failure seen; ZKW_OK while none
  int64_t position;         // of the one handle open below
  int64_t size;             // the file's size as last measured
};

WATCH g_watch;

// Examinations of a file its writers commit beside, at most.
constexpr uint16_t CLASSIFY_TRIES = 16;

void note(int16_t status) {
  if (g_watch.status == ZKW_OK) g_watch.status = status;
}

// Examination never creates, truncates or writes. Every open of the path
// examined gets the handle the examination holds, back at its start, so the
// file is opened once whatever the layers above look at.
int16_t watched_open(const char*, uint16_t mode, uint16_t) {
  if ((mode & (MODE_READ_WRITE | MODE_CREATE | MODE_TRUNCATE)) != 0) {
    note(ZKW_E_OPEN);
    return -1;
  }
  if (g_watch.below->seek(g_watch.held, 0, DEVICE_SEEK_SET) != 0) {
    note(ZKW_E_SEEK);
    return -1;
  }
  g_watch.position = 0;
  return g_watch.held;
}

// The held handle stays open until the examination ends.
int16_t watched_close(int16_t) { return 0; }

int32_t watched_seek(int16_t handle, int32_t offset, int16_t origin) {
  const int32_t landed = g_watch.below->seek(handle, offset, origin);
  if (landed < 0) {
    note(ZKW_E_SEEK);
    return landed;
  }
  g_watch.position = landed;
  if (origin == DEVICE_SEEK_END && offset == 0) g_watch.size = landed;
  return landed;
}

int32_t watched_tell(int16_t handle) {
  const int32_t at = g_watch.below->tell(handle);
  if (at < 0) {
    note(ZKW_E_SEEK);
  } else {
    g_watch.position = at;
  }
  return at;
}

// A read that stops before the end of the file failed, whatever it says.
uint16_t watched_read(int16_t handle, void* buffer, uint16_t count) {
  const uint16_t got = g_watch.below->read(handle, buffer, count);
  if (got == DEVICE_IO_FAILED) {
    note(ZKW_E_READ);
    return got;
  }
  const int64_t left = g_watch.size - g_watch.position;
  const int64_t due = left < 0 ? 0 : (left < count ? left : count);
  if (got < due) note(ZKW_E_READ);
  g_watch.position += got;
  return got;
}

uint16_t watched_write(int16_t, const void*, uint16_t) {
  note(ZKW_E_WRITE);
  return DEVICE_IO_FAILED;
}

const DEVICE_OPS WATCHED_DEVICE = {watched_open, watched_close, watched_seek,
                                   watched_tell, watched_read,  watched_write,
                                   nullptr};

// An allocation the low-memory hook gives up on failed for good.
int16_t watched_low_memory() {
  const int16_t again = g_watch.hooks.low_memory();
  if (again == 0) note(ZKW_E_MEMORY);
  return again;
}

void watch(const DEVICE_OPS* device, int16_t handle, int64_t size) {
  g_watch.below = device;
  g_watch.held = handle;
  g_watch.hooks = mem_hooks();
  g_watch.status = ZKW_OK;
  g_watch.position = 0;
  g_watch.size = size;
  MEM_HOOKS watching = g_watch.hooks;
  watching.low_memory = watched_low_memory;
  set_mem_hooks(watching);
}

// Ends the watch; the first failure it saw, or ZKW_OK.
int16_t unwatch() {
  set_mem_hooks(g_watch.hooks);
  return g_watch.status;
}

// The number spelt by the decimal digits that follow the magic's prefix, up
// to the first other byte; the run ends with the magic's 8 bytes, so it stays
// positive.
int16_t header_version(const CF_HEADER& header) {
  int16_t version = 0;
  for (uint16_t i = CF_MAGIC_PREFIX; i < sizeof header.magic; ++i) {
    const char c = header.magic[i];
    if (c < '0' || c > '9') break;
    version = static_cast<int16_t>(version * 10 + (c - '0'));
  }
  return version;
}

// The commit a read-only pager handle of the file reads; with FOLLOW_LOOK
// in how the hold on commits its open took ends, with 0 it stays. -1 when
// there is no telling (another device, a failure).
int64_t commit_of(const DEVICE_OPS* device, int16_t handle, uint16_t how) {
  if (device != &PAGER_DEVICE) return -1;
  const int64_t c = pager_follow(handle, how, nullptr);
  return c < 0 ? -1 : c & ~int64_t{1};
}

// classify_file once the file's size is known, every look through its
// handle first.
CLASSIFICATION examine(const char* path, const DEVICE_OPS* device,
                       int16_t first, int64_t size, CLASSIFICATION found) {
  found.logical = size;
  found.physical = size;
  // An empty file has no client word, hence no header record.
  if (size == 0) {
    found.answer = FILE_CLASS::PLAIN;
    return found;
  }
  watch(device, first, size);
  // A format-2 header starts the file where format 1 has its client word.
  CF2_HEADER wide = {};
  const CF2_FOUND format2 = cf2_probe(first, &WATCHED_DEVICE, size, &wide);
  if (format2 != CF2_FOUND::OTHER) {
    const int16_t failure = unwatch();
    if (failure != ZKW_OK || format2 == CF2_FOUND::FAILED) {
      found.answer = FILE_CLASS::UNEXAMINED;
      found.status = failure != ZKW_OK ? failure : ZKW_E_READ;
      found.cause = last_cause();
    } else if (format2 == CF2_FOUND::DAMAGED) {
      found.answer = FILE_CLASS::DAMAGED;
      found.version = CF2_VERSION;
    } else {
      // A codec this library does not read is found at the open, which
      // refuses the file as of another version.
      found.answer = FILE_CLASS::COMPRESSED;
      found.version = CF2_VERSION;
      found.logical = static_cast<int64_t>(wide.length);
    }
    return found;
  }
  // A format-1 store never reaches past 2^31 - 1 bytes, which no narrow
  // seek of its layers could pass.
  if (size > INT32_MAX) {
    unwatch();
    found.answer = FILE_CLASS::PLAIN;
    return found;
  }
  bool carried_magic = false;
  const int16_t handle =
      cf_open_file(path, MODE_OPEN_READ, 0, &WATCHED_DEVICE, &carried_magic);
  CF_HEADER header = {};
  if (handle != -1) {
    header = cf_file(handle)->header;
    cf_close(handle);
  }
  const int16_t failure = unwatch();
  if (failure != ZKW_OK) {
    found.answer = FILE_CLASS::UNEXAMINED;
    found.status = failure;
    found.cause = last_cause();
  } else if (handle == -1) {
    found.answer = carried_magic ? FILE_CLASS::DAMAGED : FILE_CLASS::PLAIN;
  } else {
    found.answer = FILE_CLASS::COMPRESSED;
    found.version = header_version(header);
    found.logical = header.length;
  }
  return found;
}

}  // namespace

CLASSIFICATION classify_file(const char* path, const DEVICE_OPS* device) {
  CLASSIFICATION found = {FILE_CLASS::MISSING, 0, ZKW_OK, 0, 0, {0, 0}};
  // Every look below reads through one handle of the file, which reads one
  // commit of its writers at a time; when a commit came between the looks
  // the answer may mix two, and the file is examined again.
  for (uint16_t tries = 1;; ++tries) {
    found = {FILE_CLASS::MISSING, 0, ZKW_OK, 0, 0, {0, 0}};
    const int16_t first = device->open(path, MODE_OPEN_READ, 0);
    if (first == -1) {
      found.cause = cause_noted();
      return found;
    }
    const int64_t size = device->seek_wide != nullptr
                             ? device->seek_wide(first, 0, DEVICE_SEEK_END)
                             : device->seek(first, 0, DEVICE_SEEK_END);
    found.cause = cause_noted();
    if (size < 0) {
      device->close(first);
      found.answer = FILE_CLASS::UNEXAMINED;
      found.status = ZKW_E_SEEK;
      return found;
    }
    // The looks read while the open's hold keeps commits off; the hold
    // ends after them.
    const int64_t before = commit_of(device, first, 0);
    found = examine(path, device, first, size, found);
    const bool settled = before == commit_of(device, first, FOLLOW_LOOK);
    device->close(first);
    if (settled || tries >= CLASSIFY_TRIES) return found;
  }
}

void classify_keep_cause(const CLASSIFICATION& found) {
  if (found.answer == FILE_CLASS::MISSING ||
      found.answer == FILE_CLASS::UNEXAMINED) {
    set_last_cause(found.cause);
  }
}

}  // namespace revaro
