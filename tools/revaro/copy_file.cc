#include "copy_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "interrupt.h"
#include "messages.h"
#include "progress_bar.h"
#include "revaro/revaro.h"
#include "revaro/window.h"
#include "status_text.h"

namespace revaro::cli {
namespace {

// The message number the copy sends; the window knows no other.
constexpr uint16_t PROGRESS_MESSAGE = 1;
constexpr int TEMP_ATTEMPTS = 100;
constexpr char TEMP_PREFIX[] = ".revaro-";
constexpr int TEMP_RANDOM_CHARS = 6;
// Free space below which a failed write is taken for a full disk: a few of
// the largest blocks the library writes at once.
constexpr uint64_t FULL_BELOW_BYTES = 4 * ZKW_MAX_BLOCK_SIZE;

struct CopyWatch {
  ZKW_PROGRESS record;
  ProgressBar* bar;
};

// The window procedure: runs inside the copy after every step.
int32_t on_progress(uint16_t, uint16_t, uint16_t, int32_t, void* context) {
  auto* watch = static_cast<CopyWatch*>(context);
  watch->bar->update(watch->record.done, watch->record.total);
  if (interrupt_signal() != 0) watch->record.cancel = 1;
  return 0;
}

// Creates an empty file of a fresh name in dir_fd, private to its owner;
// returns the name, or an empty string with errno set.
std::string make_temp(int dir_fd) {
  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::uniform_int_distribution<int> pick(0, sizeof alphabet - 2);
  for (int attempt = 0; attempt < TEMP_ATTEMPTS; ++attempt) {
    std::string name = TEMP_PREFIX;
    for (int i = 0; i < TEMP_RANDOM_CHARS; ++i) name += alphabet[pick(random)];
    const int fd = openat(dir_fd, name.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      close(fd);
      return name;
    }
    if (errno != EEXIST) return std::string();
  }
  return std::string();
}

// True when the file system of dir_fd has less room left than the library
// may need for one more step.
bool nearly_full(int dir_fd) {
  struct statvfs space;
  if (fstatvfs(dir_fd, &space) != 0) return false;
  return static_cast<uint64_t>(space.f_bavail) * space.f_frsize < FULL_BELOW_BYTES;
}

// Makes both names valid at once for the library: when one of them is
// reached from inside its directory, the other must be absolute or in that
// same directory.
bool pair_up(const LibPath& source, LibPath* temp, std::string* error) {
  if (source.needs_chdir()) {
    if (source.same_directory(*temp)) {
      temp->use_bare();
      return true;
    }
    if (temp->use_proc()) return true;
  } else if (!temp->needs_chdir() || source.absolute()) {
    return true;
  }
  *error = "path too long to copy between these directories; use a shorter path";
  return false;
}

}  // namespace

CopyOutcome copy_file(const CopyRequest& request) {
  const LibPath& source = *request.source;
  const LibPath& target = *request.target;
  const std::string temp_name = make_temp(target.dir_fd());
  if (temp_name.empty()) {
    say_error(target.shown(), std::string("cannot create a file beside it: ") +
                                  std::strerror(errno));
    return CopyOutcome::failed;
  }
  std::string error;
  LibPath temp;
  if (!target.sibling(temp_name, &temp, &error) || !pair_up(source, &temp, &error)) {
    unlinkat(target.dir_fd(), temp_name.c_str(), 0);
    say_error(target.shown(), error);
    return CopyOutcome::failed;
  }
  auto discard = [&] { unlinkat(temp.dir_fd(), temp_name.c_str(), 0); };

  ProgressBar bar(request.label, request.progress);
  CopyWatch watch = {};
  watch.bar = &bar;
  watch.record.message = PROGRESS_MESSAGE;
  // Without a window (0) the copy still runs, only unwatched.
  watch.record.window = revaro_window_create(on_progress, &watch);
  ZKW_STATUS status;
  {
    // Both names share the directory whenever either needs it.
    WorkingDirectory inside(source.needs_chdir() ? source : temp);
    if (!inside.ok()) {
      const int saved = errno;
      revaro_window_destroy(watch.record.window);
      discard();
      say_error(source.shown(), std::string("cannot enter its directory: ") +
                                    std::strerror(saved));
      return CopyOutcome::failed;
    }
    status = ZKW_COPY(source.lib(), temp.lib(), request.buffer_size,
                      request.compression, &watch.record);
  }
  revaro_window_destroy(watch.record.window);
  bar.finish();

  if (status == ZKW_E_CANCELLED || (status == ZKW_OK && interrupt_signal() != 0)) {
    discard();
    say_error(source.shown(), "interrupted; left as it was");
    return CopyOutcome::interrupted;
  }
  if (status != ZKW_OK) {
    // The library cannot tell a full disk from other trouble; the file
    // system can, as long as the unfinished file still takes its room.
    const bool full = status != ZKW_E_READ && status != ZKW_E_FORMAT &&
                      status != ZKW_E_VERSION && nearly_full(temp.dir_fd());
    discard();
    if (full) {
      say_error(target.shown(), std::strerror(ENOSPC));
      return CopyOutcome::failed;
    }
    // Writing and closing concern the new file; everything else the source.
    const bool at_target = status == ZKW_E_WRITE || status == ZKW_E_CLOSE;
    say_error(at_target ? target.shown() : source.shown(), status_text(status));
    return CopyOutcome::failed;
  }
  if (request.keep_owner) {
    // Only a privileged user can give a file away; failing here is normal.
    // Done before the permissions, which a change of owner may clear.
    if (fchownat(temp.dir_fd(), temp_name.c_str(), request.owner, request.group,
                 AT_SYMLINK_NOFOLLOW) != 0)
      errno = 0;
  }
  if (fchmodat(temp.dir_fd(), temp_name.c_str(), request.mode, 0) != 0) {
    const int saved = errno;
    discard();
    say_error(target.shown(), std::string("cannot set its permissions: ") +
                                  std::strerror(saved));
    return CopyOutcome::failed;
  }
  if (renameat(temp.dir_fd(), temp_name.c_str(), target.dir_fd(),
               target.base().c_str()) != 0) {
    const int saved = errno;
    discard();
    say_error(target.shown(),
              std::string("cannot replace it: ") + std::strerror(saved));
    return CopyOutcome::failed;
  }
  return CopyOutcome::done;
}

}  // namespace revaro::cli
