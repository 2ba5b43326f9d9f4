// Opening and closing pager handles: locks, and the roll-back of a journal
// that no live handle owns.
#include <cstring>

#include "base/memory.h"
#include "pager/commit_counter.h"
#include "pager/pager_file.h"
#include "platform/failure_cause.h"
#include "platform/file_lock.h"

namespace revaro {

namespace {

SLOT_TABLE g_slots = nullptr;
bool g_durable = false;

// The cause of an open refused because another handle writes the store.
int16_t refused_as_locked() {
  cause_note_locked();
  return -1;
}

// Takes the locks of a new handle: 0, or -1 when the file is busy.
int16_t take_locks(PAGER_FILE* file) {
  const STORE_FS* fs = file->fs;
  if (file->paged) {
    // One writer of a store at a time; readers read what it committed.
    if (!file->writable) return 0;
    if (fs->lock(file->fd, PAGER_LOCK_WRITER, LOCK_EXCLUSIVE) != 0 ||
        fs->lock(file->fd, PAGER_LOCK_JOURNAL, LOCK_EXCLUSIVE) != 0) {
      return refused_as_locked();
    }
    file->journalled = true;
    return 0;
  }
  // A plain handle stays away from a store being written; the first writer
  // owns the journal, and later ones write as they always did.
  const int16_t taken = fs->lock_taken(file->fd, PAGER_LOCK_WRITER, LOCK_SHARED);
  if (taken != 0) return taken == 1 ? refused_as_locked() : -1;
  file->journalled =
      file->writable &&
      fs->lock(file->fd, PAGER_LOCK_JOURNAL, LOCK_EXCLUSIVE) == 0;
  return 0;
}

// journal_roll_back through fd with the count moved around it, so that
// readers following it read the commit it puts back.
int16_t roll_back_counted(PAGER_FILE* file, int32_t fd) {
  if (change_recover(file, fd) != 0) return -1;
  const int16_t result =
      journal_roll_back(file->fs, file->journal.path, fd, file->id);
  change_end(file, result == 0);
  return result;
}

// Before a descriptor of its own takes the journal's lock to roll back
// through it: a handle that moves the count around the roll-back holds
// PAGER_LOCK_COUNTING through it first, as every counting owner does, so
// that a reader opening meanwhile does not take the lock's holder for an
// owner that never moves the count. 0, or -1.
int16_t count_beside(const PAGER_FILE* file, int32_t fd) {
  if (file->counter.word == nullptr || !file->counter.writable) return 0;
  return file->fs->lock(fd, PAGER_LOCK_COUNTING, LOCK_SHARED);
}

// Rolls back a journal beside the file that no live handle owns, through a
// descriptor of its own when this handle may not write. 0, or -1.
int16_t roll_back_hot(PAGER_FILE* file, const char* path) {
  const STORE_FS* fs = file->fs;
  const char* name = file->journal.path;
  const int16_t there = fs->exists(name);
  if (there <= 0) return there;
  if (file->journalled) return roll_back_counted(file, file->fd);
  const int16_t taken =
      fs->lock_taken(file->fd, PAGER_LOCK_JOURNAL, LOCK_EXCLUSIVE);
  if (taken != 0) return taken == 1 ? 0 : -1;  // a live handle's journal
  const int32_t fd = fs->open(path, MODE_OPEN_WRITE, 0);
  if (fd < 0) return -1;  // it cannot be put back from here
  int16_t result = 0;
  FILE_ID id;
  if (fs->identity(fd, &id) != 0 || id.device != file->id.device ||
      id.inode != file->id.inode) {
    result = -1;
  } else if (count_beside(file, fd) != 0) {
    result = -1;
  } else if (fs->lock(fd, PAGER_LOCK_JOURNAL, LOCK_EXCLUSIVE) == 0) {
    result = roll_back_counted(file, fd);
  }
  fs->close(fd);
  return result;
}

int16_t set_up(PAGER_FILE* file, const char* path, uint16_t mode,
               uint16_t permission) {
  const STORE_FS* fs = file->fs;
  file->journal.path = journal_name(path);
  if (file->journal.path == nullptr) return -1;
  // The file is cut only once the locks say nobody else is using it.
  file->fd = kept_open(file, path,
                      static_cast<uint16_t>(mode & ~MODE_TRUNCATE), permission);
  if (file->fd < 0) return -1;
  if (fs->identity(file->fd, &file->id) != 0) return -1;
  if (counter_open(file) != 0) return -1;
  if (take_locks(file) != 0) return -1;
  counter_owned(file);
  // A journal a crash left goes first, so that the file holds a commit
  // whole whenever it is not yet emptied.
  if (roll_back_hot(file, path) != 0) return -1;
  // A reader's open reads one commit throughout.
  if (file->view != nullptr && view_hold(file) != 0) return -1;
  const int64_t size = fs->size(file->fd);
  if (size < 0) return -1;
  file->length = size;
  if ((mode & MODE_TRUNCATE) != 0 && size != 0) {
    file->length = 0;
    if (file->journalled) {
      // The last commit stays until the new content reaches the file.
      file->emptying = true;
    } else {
      // Beside the journal's owner the file is emptied at once, so the
      // owner's journal must no longer put old bytes back. (An empty file
      // is not cut: a cut marks the file on some systems for write-out at
      // its close.)
      if (change_gate(file) != 0) return -1;
      const bool done = journal_void(fs, file->journal.path, file->id,
                                     file->durable) == 0 &&
                        fs->truncate(file->fd, 0) == 0;
      change_end(file, done);
      if (!done) return -1;
    }
  }
  file->committed = file->length;
  if (file->view != nullptr && view_follow(file, 0) < 0) return -1;
  return 0;
}

int16_t open_handle(const char* path, uint16_t mode, uint16_t permission,
                    bool paged) {
  const int16_t handle = slot_acquire(&g_slots, SLOT_ANY, sizeof(PAGER_FILE),
                                      mem_alloc, mem_free);
  if (handle < 0) return -1;
  PAGER_FILE* file = pager_record(handle);
  std::memset(file, 0, sizeof *file);
  file->fs = store_fs();
  file->fd = -1;
  file->paged = paged;
  file->writable = (mode & MODE_READ_WRITE) != 0;
  file->durable = g_durable && file->writable;
  file->gap_limit = PAGER_GAP_LIMIT;
  file->journal.fs = file->fs;
  file->journal.fd = -1;
  if (!file->writable && file->fs == &SYSTEM_STORE_FS) {
    file->view = view_make();
    if (file->view == nullptr) {
      pager_close(handle);
      return -1;
    }
  }
  if (set_up(file, path, mode, permission) != 0) {
    pager_close(handle);
    return -1;
  }
  return handle;
}

}  // namespace

SLOT_TABLE& pager_slots() { return g_slots; }

PAGER_FILE* pager_record(int16_t handle) {
  return static_cast<PAGER_FILE*>(slot_record(g_slots, handle));
}

void pager_set_durable(bool durable) { g_durable = durable; }

int16_t pager_open(const char* path, uint16_t mode, uint16_t permission) {
  return open_handle(path, mode, permission, true);
}

int16_t journal_open(const char* path, uint16_t mode, uint16_t permission) {
  return open_handle(path, mode, permission, false);
}

int16_t pager_roll_back(PAGER_FILE* file) {
  ++file->changes;
  pages_forget(file, false);
  copies_release(file);
  file->in_savepoint = false;
  int16_t result = 0;
  if (file->changing && !file->journal.active &&
      change_gate(file) == 0) {
    change_end(file, true);  // nothing of the transaction reached the file
  }
  if (file->journal.active) {
    journal_drop(&file->journal);
    if (change_gate(file) != 0) return -1;
    result = journal_roll_back(file->fs, file->journal.path, file->fd,
                               file->id);
    change_end(file, result == 0);
  }
  if (result == 0) {
    saved_clear(&file->saved);
    file->length = file->committed;
    file->changed = false;
  }
  return result;
}

int16_t pager_close(int16_t handle) {
  PAGER_FILE* file = pager_record(handle);
  if (file == nullptr) return -1;
  int16_t result = 0;
  view_release(file);
  if (file->fd >= 0) {
    // Whatever was not committed goes; a journal that cannot be applied now
    // stays for the next open.
    if ((file->changed || file->journal.active) &&
        pager_roll_back(file) != 0) {
      result = -1;
    }
    if (journal_remove(&file->journal, file->durable) != 0) result = -1;
    journal_drop(&file->journal);
    if (kept_close(file) != 0) result = -1;
  }
  pages_forget(file, true);
  copies_release(file);
  saved_clear(&file->saved);
  if (file->journal.buffer != nullptr) mem_free(file->journal.buffer);
  if (file->journal.path != nullptr) mem_free(file->journal.path);
  counter_close(file);
  slot_release(g_slots, handle, mem_free);
  return result;
}

}  // namespace revaro
