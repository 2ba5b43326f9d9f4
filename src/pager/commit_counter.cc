// The commit count: mapping it, and a writer moving it around each
// transaction.
#include "pager/commit_counter.h"

#include <pthread.h>
#include <unistd.h>

#include <cstring>

#include "pager/pager_file.h"
#include "platform/file_lock.h"

namespace revaro {

// One count the process maps, shared by its handles of the file; kept a
// while after the last of them closed, so that the next open (a file is
// opened several times in a row to be classified) maps nothing anew. The
// entries live in a table of fixed size, outside the memory hooks, like the
// mapping itself.
struct KEPT_COUNTER {
  FILE_ID id;
  pid_t pid;        // the process that mapped it (a child does not use it);
                    // 0 for a free entry
  uint32_t users;   // handles of the process using it
  uint64_t idle;    // when its last user left, in steps of g_clock
  char path[sizeof PAGER_COUNTER_PREFIX + 2 * 17];
  SHARED_COUNTER counter;
};

namespace {

// Files whose counts the process maps at once, at most: a handle of one
// more file has no count (and reads or writes as handles always did).
constexpr uint32_t KEPT_LIMIT = 256;
// Counts mapped with no user, at most.
constexpr uint32_t IDLE_KEPT = 8;

pthread_mutex_t g_kept_lock = PTHREAD_MUTEX_INITIALIZER;
KEPT_COUNTER g_kept[KEPT_LIMIT];
uint64_t g_clock = 0;

// The counter's name for the file id into out: PAGER_COUNTER_PREFIX, then
// the device and the inode in hex.
void counter_name(const FILE_ID& id, char* out) {
  constexpr size_t PREFIX = sizeof PAGER_COUNTER_PREFIX - 1;
  constexpr size_t DIGITS = 16;
  constexpr char HEX[] = "0123456789abcdef";
  std::memcpy(out, PAGER_COUNTER_PREFIX, PREFIX);
  char* at = out + PREFIX;
  const uint64_t parts[2] = {id.device, id.inode};
  for (const uint64_t part : parts) {
    for (size_t i = 0; i < DIGITS; ++i) {
      at[i] = HEX[(part >> (4 * (DIGITS - 1 - i))) & 0xFu];
    }
    at += DIGITS;
    *at++ = '-';
  }
  at[-1] = '\0';
}

// Drops the idle counts past IDLE_KEPT, oldest first, and with all every
// idle one of this process: each is unmapped (its file goes when no other
// process uses it) and its entry freed. Under g_kept_lock.
void trim_kept(bool all) {
  const pid_t pid = getpid();
  for (;;) {
    uint32_t idle = 0;
    KEPT_COUNTER* oldest = nullptr;
    for (KEPT_COUNTER& k : g_kept) {
      if (k.pid != pid || k.users != 0) continue;
      ++idle;
      if (oldest == nullptr || k.idle < oldest->idle) oldest = &k;
    }
    if (oldest == nullptr || (!all && idle <= IDLE_KEPT)) return;
    shared_counter_close(oldest->path, &oldest->counter);
    oldest->pid = 0;
  }
}

// At the process's exit the idle counts go, so that their files do not
// stay behind.
struct KEPT_AT_EXIT {
  ~KEPT_AT_EXIT() {
    pthread_mutex_lock(&g_kept_lock);
    trim_kept(true);
    pthread_mutex_unlock(&g_kept_lock);
  }
} g_kept_at_exit;

// The process's entry of the count of id, mapped anew when it has none;
// null when it cannot be mapped or the table is full. Under g_kept_lock.
KEPT_COUNTER* find_kept(const FILE_ID& id) {
  const pid_t pid = getpid();
  KEPT_COUNTER* free = nullptr;
  for (KEPT_COUNTER& k : g_kept) {
    if (k.pid == pid && k.id.device == id.device && k.id.inode == id.inode) {
      return &k;
    }
    // An entry a parent process left in this one's copy of the table is
    // free here (its mapping and descriptor stay the parent's).
    if (free == nullptr && k.pid != pid) free = &k;
  }
  if (free == nullptr) return nullptr;
  counter_name(id, free->path);
  if (shared_counter_open(free->path, true, &free->counter) != 0) {
    return nullptr;
  }
  free->id = id;
  free->pid = pid;
  free->users = 0;
  return free;
}

// Whether PAGER_LOCK_COUNTING is held by some handle.
bool counting_held(const PAGER_FILE* file) {
  return file->fs->lock_taken(file->fd, PAGER_LOCK_COUNTING,
                              LOCK_EXCLUSIVE) != 0;
}

// Whether the journal's owner is a live handle that does not move the
// count (of an older build). A counting owner takes its counting byte
// before the journal's lock and lets both go at once when it closes: the
// byte is looked at on both sides of the journal's lock, so that an owner
// opening or closing between the looks is never taken for one that does
// not count.
bool owner_uncounted(const PAGER_FILE* file) {
  if (counting_held(file)) return false;
  return file->fs->lock_taken(file->fd, PAGER_LOCK_JOURNAL, LOCK_EXCLUSIVE) ==
             1 &&
         !counting_held(file);
}

}  // namespace

int16_t counter_open(PAGER_FILE* file) {
  if (file->fs != &SYSTEM_STORE_FS) return 0;
  // Its changes show as they are made, as they always did.
  if (file->view != nullptr && owner_uncounted(file)) return 0;
  pthread_mutex_lock(&g_kept_lock);
  KEPT_COUNTER* k = find_kept(file->id);
  if (k != nullptr) {
    ++k->users;
    file->kept = k;
    file->counter = k->counter;
  }
  pthread_mutex_unlock(&g_kept_lock);
  if (k == nullptr) return 0;
  // Taken before the journal's lock, so that no reader takes this handle
  // for one that does not count.
  if (file->writable && file->counter.writable &&
      file->fs->lock(file->fd, PAGER_LOCK_COUNTING, LOCK_SHARED) == 0) {
    file->counting = true;
  }
  return 0;
}

void counter_owned(PAGER_FILE* file) {
  file->counting = file->counting && file->journalled;
}

void counter_close(PAGER_FILE* file) {
  KEPT_COUNTER* k = file->kept;
  file->kept = nullptr;
  file->counter = SHARED_COUNTER_NONE;
  if (k == nullptr) return;
  pthread_mutex_lock(&g_kept_lock);
  // (A handle a child process took over with its memory leaves the
  // parent's entry alone.)
  if (k->pid == getpid() && k->users > 0 && --k->users == 0) {
    k->idle = ++g_clock;
  }
  trim_kept(false);
  pthread_mutex_unlock(&g_kept_lock);
}

// Takes PAGER_LOCK_COMMITS exclusively through fd, waiting. 0, or -1.
int16_t gate(PAGER_FILE* file, int32_t fd) {
  if (file_lock_wait(fd, PAGER_LOCK_COMMITS, LOCK_EXCLUSIVE) != 0) return -1;
  file->gated = true;
  file->gate_fd = fd;
  return 0;
}

int16_t change_begin(PAGER_FILE* file) {
  if (!file->counting || file->changing) return 0;
  if (gate(file, file->fd) != 0) return -1;
  // Odd whatever it was: a count a crash left odd (of this file, or of one
  // that had its inode before) moves on by two.
  const uint64_t c = shared_counter_load(&file->counter);
  shared_counter_add(&file->counter, (c & 1u) != 0 ? 2 : 1);
  file->changing = true;
  return 0;
}

void change_announced(PAGER_FILE* file) {
  if (!file->gated) return;
  file->fs->lock(file->gate_fd, PAGER_LOCK_COMMITS, LOCK_NONE);
  file->gated = false;
}

int16_t change_gate(PAGER_FILE* file) {
  if (file->counter.word == nullptr || !file->counter.writable ||
      file->gated || !file->writable) {
    return 0;
  }
  return gate(file, file->fd);
}

int16_t change_recover(PAGER_FILE* file, int32_t fd) {
  if (file->counter.word == nullptr || !file->counter.writable ||
      file->gated || file->changing) {
    return 0;
  }
  if (gate(file, fd) != 0) return -1;
  // A crash may have left the count odd, or a writer that did not move it
  // even.
  if ((shared_counter_load(&file->counter) & 1u) == 0) {
    shared_counter_add(&file->counter, 1);
  }
  file->changing = true;
  return 0;
}

void change_end(PAGER_FILE* file, bool done) {
  if (done && file->counter.word != nullptr) {
    if (file->changing) {
      shared_counter_add(&file->counter, 1);
      file->changing = false;
    } else if (file->writable) {
      shared_counter_add(&file->counter, 2);
    }
  }
  change_announced(file);
}

}  // namespace revaro
