/*
 * Serves remote objects read-only through two tables of functions: REMOTE_STORE_FS reads at a
 * given offset, and REMOTE_DEVICE adds a position per handle on top of it. A handle is a slot of
 * g_handles that owns an object and a copy of its name. Between remote_begin_open and
 * remote_end_open a closed object is held instead of freed, and the next open of the same name
 * takes it over. Calls that would write note a read-only cause and fail.
 */
#include <cerrno>
#include <cstring>

#include "base/memory.h"
#include "base/slots.h"
#include "platform/failure_cause.h"
#include "remote/remote.h"
#include "remote/remote_object.h"
#include "remote/remote_url.h"
#include "revaro/revaro.h"

namespace revaro {

namespace {

// Identities of remote handles: a device number no file system uses.
constexpr uint64_t REMOTE_DEVICE_ID = UINT64_MAX - 1;

// Owns both object and name; store_close frees them or hands them to g_held. The store functions
// take their offset as an argument and leave position alone.
struct REMOTE_HANDLE {
  REMOTE_OBJECT* object;
  char* name;
  int64_t position;  // REMOTE_DEVICE's
};

SLOT_TABLE g_handles = nullptr;
int64_t g_keep = REMOTE_DEFAULT_KEEP;
bool g_holding = false;
// g_held and g_held_name are set and cleared together: either both are null or both belong to the
// held object.
REMOTE_OBJECT* g_held = nullptr;
char* g_held_name = nullptr;

// Also runs when nothing is held, and then passes null to remote_object_close.
void free_held() {
  remote_object_close(g_held);
  if (g_held_name != nullptr) mem_free(g_held_name);
  g_held = nullptr;
  g_held_name = nullptr;
}

// The switch has no default, so a new REMOTE_RESULT needs its own case here or its failure is
// reported without a cause.
void note(REMOTE_RESULT result) {
  switch (result) {
    case REMOTE_RESULT::OK:
    case REMOTE_RESULT::EMPTY:
      return;
    case REMOTE_RESULT::CHANGED:
      cause_note(ESTALE, REVARO_REASON_REMOTE_CHANGED);
      return;
    case REMOTE_RESULT::BAD_RESPONSE:
      cause_note(EPROTO, REVARO_REASON_REMOTE_RESPONSE);
      return;
    case REMOTE_RESULT::UNREACHABLE:
      cause_note(EIO, REVARO_REASON_REMOTE_UNREACHABLE);
      return;
    case REMOTE_RESULT::DENIED:
      cause_note(EACCES, 0);
      return;
    case REMOTE_RESULT::MISSING:
      cause_note(ENOENT, 0);
      return;
    case REMOTE_RESULT::NO_MEMORY:
      cause_note(ENOMEM, 0);
      return;
    case REMOTE_RESULT::UNSUPPORTED:
      cause_note(ENOTSUP, REVARO_REASON_REMOTE_UNSUPPORTED);
      return;
  }
}

REMOTE_HANDLE* record(int32_t fd) {
  // The range is checked before the cast: 65536 narrowed to 16 bits would become 0 and reach
  // another handle's slot.
  if (fd < 0 || fd > INT16_MAX) return nullptr;
  return static_cast<REMOTE_HANDLE*>(
      slot_record(g_handles, static_cast<int16_t>(fd)));
}

// Returns null when memory runs out; otherwise the caller owns the copy and frees it with
// mem_free.
char* copy_name(const char* name) {
  const size_t length = std::strlen(name);
  auto* copy = static_cast<char*>(mem_alloc_wide(length + 1));
  if (copy != nullptr) std::memcpy(copy, name, length + 1);
  return copy;
}

// The object of name: the one held for it, else a new one.
REMOTE_OBJECT* object_for(const char* name) {
  // Ownership of the held object moves to the caller, so both globals are cleared or free_held
  // would close an object still in use. The held name is freed because the new handle has its own
  // copy.
  if (g_held != nullptr && std::strcmp(g_held_name, name) == 0) {
    REMOTE_OBJECT* object = g_held;
    mem_free(g_held_name);
    g_held = nullptr;
    g_held_name = nullptr;
    return object;
  }
  REMOTE_RESULT result = REMOTE_RESULT::OK;
  // g_keep matters only for a new object; one taken over from g_held stays as it was opened.
  REMOTE_OBJECT* object = remote_object_open(name, g_keep, &result);
  if (object == nullptr) note(result);
  return object;
}

int32_t store_open(const char* path, uint16_t mode, uint16_t) {
  // Any bit that asks for writing, creating or truncating refuses the open before a slot is taken.
  if ((mode & (MODE_READ_WRITE | MODE_CREATE | MODE_TRUNCATE)) != 0) {
    remote_note_read_only();
    return -1;
  }
  if (!remote_is_url(path)) {
    cause_note(ENOENT, 0);
    return -1;
  }
  const int16_t handle = slot_acquire(&g_handles, SLOT_ANY,
                                      sizeof(REMOTE_HANDLE), mem_alloc,
                                      mem_free);
  if (handle < 0) {
    cause_note(ENOMEM, 0);
    return -1;
  }
  REMOTE_HANDLE* file = record(handle);
  *file = REMOTE_HANDLE{nullptr, copy_name(path), 0};
  if (file->name != nullptr) file->object = object_for(path);
  // A null object covers two failures. If the name could not be copied, no object was asked for
  // and ENOMEM is noted here; otherwise object_for has noted the cause and the name must be freed.
  // The slot is given back in both cases.
  if (file->object == nullptr) {
    if (file->name == nullptr) cause_note(ENOMEM, 0);
    else mem_free(file->name);
    slot_release(g_handles, handle, mem_free);
    return -1;
  }
  return handle;
}

int16_t store_close(int32_t fd) {
  REMOTE_HANDLE* file = record(fd);
  if (file == nullptr) return -1;
  if (g_holding) {
    // Only one object is held at a time, so the previous one is freed before its pointers are
    // overwritten. The handle's object and name then move over without being closed.
    free_held();
    g_held = file->object;
    g_held_name = file->name;
  } else {
    remote_object_close(file->object);
    mem_free(file->name);
  }
  // Comes last, because file points into the slot being released.
  slot_release(g_handles, static_cast<int16_t>(fd), mem_free);
  return 0;
}

int64_t store_size(int32_t fd) {
  const REMOTE_HANDLE* file = record(fd);
  return file == nullptr ? -1 : file->object->pin.size;
}

int32_t store_read_at(int32_t fd, void* buffer, uint32_t count,
                      int64_t offset) {
  REMOTE_HANDLE* file = record(fd);
  if (file == nullptr) return -1;
  // The result is a signed 32-bit count, so a request for 3000000000 bytes is cut to 2147483647
  // and the caller sees a short read.
  const uint32_t asked = count > INT32_MAX ? INT32_MAX : count;
  const int64_t got = remote_object_read(file->object, buffer, asked, offset);
  // The object keeps the reason of its failed read in fault.
  if (got < 0) note(file->object->fault);
  return static_cast<int32_t>(got);
}

int32_t store_write_at(int32_t, const void*, uint32_t, int64_t) {
  remote_note_read_only();
  return -1;
}

int16_t store_truncate(int32_t, int64_t) {
  remote_note_read_only();
  return -1;
}

// Writes are refused, so there is never anything to flush and syncing succeeds.
int16_t store_sync(int32_t) { return 0; }
int16_t store_sync_directory(const char*) { return 0; }

int16_t store_remove(const char*) {
  remote_note_read_only();
  return -1;
}

// Nothing lies beside a remote object: no journal, no other file.
int16_t store_exists(const char*) { return 0; }

// The identity comes from the handle, not the name: two handles open on the same object at once
// have different identities.
int16_t store_identity(int32_t fd, FILE_ID* id) {
  *id = FILE_ID{REMOTE_DEVICE_ID, static_cast<uint64_t>(fd)};
  return 0;
}

// No other writer reaches a remote object through this library.
int16_t store_lock(int32_t, int64_t, int16_t) { return 0; }
int16_t store_lock_taken(int32_t, int64_t, int16_t) { return 0; }

// Narrowing loses nothing, since store_open's handles come from slot_acquire as int16_t.
int16_t device_open(const char* path, uint16_t mode, uint16_t permission) {
  const int32_t fd = store_open(path, mode, permission);
  return fd < 0 ? -1 : static_cast<int16_t>(fd);
}

int16_t device_close(int16_t handle) { return store_close(handle); }

int64_t device_seek_wide(int16_t handle, int64_t offset, int16_t origin) {
  REMOTE_HANDLE* file = record(handle);
  if (file == nullptr) return -1;
  // An origin other than SET or CUR counts from the end of the object.
  const int64_t base = origin == DEVICE_SEEK_SET   ? 0
                       : origin == DEVICE_SEEK_CUR ? file->position
                                                   : file->object->pin.size;
  // The second test subtracts because base + offset could overflow. From position 100, an offset
  // of -100 gives 0 and -101 is refused with the position unchanged. Seeking past the end is
  // allowed.
  if ((offset < 0 && base + offset < 0) ||
      (offset > 0 && base > INT64_MAX - offset)) {
    return -1;
  }
  file->position = base + offset;
  return file->position;
}

int32_t device_seek(int16_t handle, int32_t offset, int16_t origin) {
  const int64_t position = device_seek_wide(handle, offset, origin);
  return position < 0 || position > INT32_MAX ? -1
                                              : static_cast<int32_t>(position);
}

// A seek by 0 from the current position moves nothing; a position above INT32_MAX gives -1.
int32_t device_tell(int16_t handle) {
  return device_seek(handle, 0, DEVICE_SEEK_CUR);
}

int64_t device_read_wide(int16_t handle, void* buffer, uint32_t count) {
  REMOTE_HANDLE* file = record(handle);
  if (file == nullptr) return -1;
  const int32_t got = store_read_at(handle, buffer, count, file->position);
  if (got < 0) return -1;
  // Advances by what was read, not what was asked, so a short read can be continued; a failed read
  // leaves the position alone.
  file->position += got;
  return got;
}

uint16_t device_read(int16_t handle, void* buffer, uint16_t count) {
  const int64_t got = device_read_wide(handle, buffer, count);
  return got < 0 ? DEVICE_IO_FAILED : static_cast<uint16_t>(got);
}

uint16_t device_write(int16_t, const void*, uint16_t) {
  remote_note_read_only();
  return DEVICE_IO_FAILED;
}

}  // namespace

// Must be paired with remote_end_open, which restores the default keep and frees what is still
// held.
void remote_begin_open(int64_t keep) {
  g_keep = keep;
  g_holding = true;
}

void remote_end_open() {
  // From here on store_close frees objects directly; one held but not reopened is freed below.
  g_holding = false;
  g_keep = REMOTE_DEFAULT_KEEP;
  free_held();
}

void remote_note_read_only() {
  cause_note(EROFS, REVARO_REASON_REMOTE_READ_ONLY);
}

bool remote_supported() { return REVARO_HAVE_REMOTE != 0; }

// Initialized by position, so the order must follow the members of STORE_FS.
const STORE_FS REMOTE_STORE_FS = {
    store_open,   store_close,          store_size,
    store_read_at, store_write_at,      store_truncate,
    store_sync,   store_sync_directory, store_remove,
    store_exists, store_identity,       store_lock,
    store_lock_taken, nullptr,          nullptr};

const DEVICE_OPS REMOTE_DEVICE = {
    .open = device_open,
    .close = device_close,
    .seek = device_seek,
    .tell = device_tell,
    .read = device_read,
    .write = device_write,
    .flush = nullptr,
    .truncate = nullptr,
    .reads_bypass = true,
    .seek_wide = device_seek_wide,
    .read_wide = device_read_wide,
};

}  // namespace revaro
