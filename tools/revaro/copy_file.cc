#include "copy_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <random>
#include <thread>

#include "block_choice.h"
#include "interrupt.h"
#include "library_lock.h"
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
constexpr int64_t FULL_BELOW_BYTES = 4 * REVARO_MAX_FILE_BLOCK_SIZE;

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

// Bytes free for this user on the file system of dir_fd, or -1.
int64_t free_bytes(int dir_fd) {
  struct statvfs space;
  if (fstatvfs(dir_fd, &space) != 0) return -1;
  return static_cast<int64_t>(space.f_bavail) * static_cast<int64_t>(space.f_frsize);
}

// The most a result of size logical bytes may take on disk, with room for
// blocks that do not compress and the file's own structures.
int64_t result_bound(int64_t logical) { return logical + logical / 8 + FULL_BELOW_BYTES; }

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

// Runs revaro_copy (or revaro_compact) with the progress bar and Ctrl-C
// watching it; target_lib null converts in place. Reports nothing.
ZKW_STATUS watched_copy(const CopyRequest& request, const LibPath& home,
                        const char* target_lib, int* chdir_error) {
  ProgressBar bar(request.label, request.progress);
  CopyWatch watch = {};
  watch.bar = &bar;
  watch.record.message = PROGRESS_MESSAGE;
  // Without a window (0) the copy still runs, only unwatched.
  {
    LibraryLock lock(library_mutex());
    watch.record.window = revaro_window_create(on_progress, &watch);
  }
  REVARO_OPTIONS options;
  revaro_options_init(&options);
  options.compression = request.compression;
  options.file_block_size = request.block_size;
  options.threads = request.threads > 0 ? request.threads : read_ahead_threads();
  if (!request.checksums) options.flags |= REVARO_FLAG_NO_CHECKSUMS;
  if (request.compression == ZKW_COMPRESSED) apply_packing(request.packing, &options);
  ZKW_STATUS status = ZKW_E_OPEN;
  {
    WorkingDirectory inside(home);
    *chdir_error = inside.ok() ? 0 : errno;
    if (inside.ok() && request.compact)
      status = revaro_compact(request.source->lib(), 0, &watch.record);
    else if (inside.ok())
      status = revaro_copy(request.source->lib(), target_lib, &options, &watch.record);
  }
  {
    LibraryLock lock(library_mutex());
    revaro_window_destroy(watch.record.window);
  }
  bar.finish();
  return status;
}

// Says what went wrong, naming the file concerned.
CopyOutcome report_failure(const CopyRequest& request, ZKW_STATUS status,
                           int chdir_error, bool full) {
  const LibPath& source = *request.source;
  const LibPath& target = request.target ? *request.target : source;
  if (chdir_error != 0) {
    say_error(source.shown(), std::string("cannot enter its directory: ") +
                                  std::strerror(chdir_error));
    return CopyOutcome::failed;
  }
  if (status == ZKW_E_CANCELLED || (status == ZKW_OK && interrupt_signal() != 0)) {
    say_error(source.shown(), "interrupted; left as it was");
    return CopyOutcome::interrupted;
  }
  if (full) {
    say_error(target.shown(), std::strerror(ENOSPC));
    return CopyOutcome::failed;
  }
  // The library names no cause when the stored blocks outgrow the most a
  // compressed file holds on disk; only content longer than that can.
  if (status == ZKW_E_OTHER && request.compression == ZKW_COMPRESSED &&
      request.size > MAX_STORED_BYTES) {
    say_error(source.shown(),
              "failed inside the library, most likely because the content does not "
              "compress to under 1 GiB, the most a compressed file holds on disk");
    return CopyOutcome::failed;
  }
  // Writing and closing concern the new file; everything else the source.
  const bool at_target = status == ZKW_E_WRITE || status == ZKW_E_CLOSE;
  say_error(at_target ? target.shown() : source.shown(), status_text(status));
  return CopyOutcome::failed;
}

// The library cannot tell a full disk from other trouble; the file system
// can: less room is left than the result may need (the library puts an
// unfinished file back to its last commit, so its bytes are gone too).
bool full_disk(ZKW_STATUS status, int dir_fd, int64_t size) {
  if (status != ZKW_E_WRITE && status != ZKW_E_CLOSE && status != ZKW_E_OTHER)
    return false;
  const int64_t left = free_bytes(dir_fd);
  if (left < 0) return false;
  return left < result_bound(size);
}

// Tells why the directory takes no new file, when it does not: a file of
// the tool's own is tried there. 0 when one could be made.
int why_no_room(int dir_fd) {
  const std::string probe = make_temp(dir_fd);
  if (probe.empty()) return errno;
  unlinkat(dir_fd, probe.c_str(), 0);
  return 0;
}

// Gives the file the owner asked for, then its permissions again, which a
// change of owner may clear. Only a privileged user can give a file away,
// so failing is normal and not reported.
void set_owner(const CopyRequest& request, int dir_fd, const char* name,
               mode_t mode) {
  struct stat now;
  if (!request.keep_owner || fstatat(dir_fd, name, &now, AT_SYMLINK_NOFOLLOW) != 0)
    return;
  if (now.st_uid == request.owner && now.st_gid == request.group) return;
  if (fchownat(dir_fd, name, request.owner, request.group, AT_SYMLINK_NOFOLLOW) == 0)
    fchmodat(dir_fd, name, mode, 0);
}

CopyOutcome convert_in_place(const CopyRequest& request) {
  const LibPath& source = *request.source;
  if (source.remote()) {
    say_error(source.shown(), "a remote object is read-only: copy it with cp");
    return CopyOutcome::failed;
  }
  // The new file is made beside the old one: find out first whether it can.
  if (const int no_room = why_no_room(source.dir_fd()); no_room != 0) {
    say_error(source.shown(), std::string("cannot create a file beside it: ") +
                                  std::strerror(no_room));
    return CopyOutcome::failed;
  }
  struct stat before;
  const bool known = fstatat(source.dir_fd(), source.base().c_str(), &before,
                             AT_SYMLINK_NOFOLLOW) == 0;
  int chdir_error = 0;
  const ZKW_STATUS status = watched_copy(request, source, nullptr, &chdir_error);
  // A copy that ran to its end has replaced the source already, even when
  // Ctrl-C came after the last step: that counts as done.
  if (status != ZKW_OK || chdir_error != 0) {
    // The library has removed its unfinished file already. The source was
    // readable, so a failed open was the new file's.
    const int no_room = status == ZKW_E_OPEN ? why_no_room(source.dir_fd()) : 0;
    if (chdir_error == 0 && no_room != 0) {
      say_error(source.shown(), std::string("cannot create a file beside it: ") +
                                    std::strerror(no_room));
      return CopyOutcome::failed;
    }
    return report_failure(
        request, status, chdir_error,
        chdir_error == 0 && full_disk(status, source.dir_fd(), request.size));
  }
  if (known) set_owner(request, source.dir_fd(), source.base().c_str(),
                       before.st_mode & 07777);
  return CopyOutcome::done;
}

// Makes the finished file's data durable before it takes the final name.
bool sync_file(int dir_fd, const char* name) {
  const int fd = openat(dir_fd, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = fsync(fd) == 0;
  close(fd);
  return synced;
}

CopyOutcome copy_to_target(const CopyRequest& request) {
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

  int chdir_error = 0;
  // Both names share the directory whenever either needs it.
  const ZKW_STATUS status = watched_copy(
      request, source.needs_chdir() ? source : temp, temp.lib(), &chdir_error);
  if (status != ZKW_OK || chdir_error != 0 || interrupt_signal() != 0) {
    const bool full =
        chdir_error == 0 && full_disk(status, temp.dir_fd(), request.size);
    discard();
    return report_failure(request, status, chdir_error, full);
  }
  set_owner(request, temp.dir_fd(), temp_name.c_str(), request.mode);
  if (fchmodat(temp.dir_fd(), temp_name.c_str(), request.mode, 0) != 0 ||
      !sync_file(temp.dir_fd(), temp_name.c_str())) {
    const int saved = errno;
    discard();
    say_error(target.shown(), std::string("cannot finish it: ") + std::strerror(saved));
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

}  // namespace

CopyOutcome copy_file(const CopyRequest& request) {
  return request.target == nullptr ? convert_in_place(request)
                                   : copy_to_target(request);
}

int32_t read_ahead_threads() {
  constexpr unsigned MOST = 4;
  return static_cast<int32_t>(std::clamp(std::thread::hardware_concurrency(), 1u, MOST));
}

}  // namespace revaro::cli
