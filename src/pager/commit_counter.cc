// The commit count: mapping it, and a writer moving it around each
// transaction.
#include "pager/commit_counter.h"

#include <cstring>

#include "base/memory.h"
#include "pager/pager_file.h"
#include "platform/file_lock.h"

namespace revaro {

namespace {

// The counter's name for the file id: PAGER_COUNTER_PREFIX, then the
// device and the inode in hex; null out of memory.
char* counter_name(const FILE_ID& id) {
  constexpr size_t PREFIX = sizeof PAGER_COUNTER_PREFIX - 1;
  constexpr size_t DIGITS = 16;
  auto* name = static_cast<char*>(mem_alloc(PREFIX + 2 * DIGITS + 2));
  if (name == nullptr) return nullptr;
  std::memcpy(name, PAGER_COUNTER_PREFIX, PREFIX);
  char* at = name + PREFIX;
  const uint64_t parts[2] = {id.device, id.inode};
  for (uint64_t part : parts) {
    constexpr char HEX[] = "0123456789abcdef";
    for (size_t i = DIGITS; i-- > 0;) at[i] = HEX[(part >> (4 * (DIGITS - 1 - i))) & 0xFu];
    at += DIGITS;
    *at++ = '-';
  }
  at[-1] = '\0';
  return name;
}

// Whether the journal's owner is a live handle that does not move the
// count (of an older build).
bool owner_uncounted(const PAGER_FILE* file) {
  const STORE_FS* fs = file->fs;
  return fs->lock_taken(file->fd, PAGER_LOCK_JOURNAL, LOCK_EXCLUSIVE) == 1 &&
         fs->lock_taken(file->fd, PAGER_LOCK_COUNTING, LOCK_EXCLUSIVE) == 0;
}

}  // namespace

int16_t counter_open(PAGER_FILE* file) {
  if (file->fs != &SYSTEM_STORE_FS) return 0;
  file->counter_path = counter_name(file->id);
  if (file->counter_path == nullptr) return -1;
  if (shared_counter_open(file->counter_path, true, &file->counter) != 0) {
    return 0;
  }
  if (file->view != nullptr && owner_uncounted(file)) {
    // Its changes show as they are made, as they always did.
    shared_counter_close(file->counter_path, &file->counter);
    return 0;
  }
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
  if (file->counter_path == nullptr) return;
  shared_counter_close(file->counter_path, &file->counter);
  mem_free(file->counter_path);
  file->counter_path = nullptr;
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
  shared_counter_add(&file->counter, 1);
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
