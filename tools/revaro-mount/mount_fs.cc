#include "mount_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <revaro/revaro.h>

#include "damaged.h"
#include "directory_times.h"
#include "handle_use.h"
#include "read_ahead.h"
#include "status_errno.h"

namespace revaro::mount {

MountState::MountState(std::string source_root, std::string mount, CreateOptions options)
    : source(std::move(source_root)),
      stash_name(".revaro-mount." + std::to_string(getpid())),
      stash(source + "/" + stash_name),
      mount_point(std::move(mount)),
      files(options, directories) {}

namespace {

// What the library appends to a file's name to name its rollback journal.
constexpr char JOURNAL_SUFFIX[] = REVARO_JOURNAL_SUFFIX;
// The file system library renames a file removed while open to this
// prefix and 16 hexadecimal digits until its last release.
constexpr char HIDDEN_PREFIX[] = ".fuse_hidden";
constexpr size_t HIDDEN_DIGITS = 16;
// Requests the kernel sends without waiting for their answers (read-ahead
// among them), more than the kernel's default of 12.
constexpr unsigned BACKGROUND_MAX = 64;

MountState& state() {
  return *static_cast<MountState*>(fuse_get_context()->private_data);
}

// The source tree's path for a path under the mount. Operations on files
// already removed get a null path (they work through their descriptor);
// the empty string then names nothing.
std::string source_path(const MountState& s, const char* path) {
  return path == nullptr ? std::string() : s.source + path;
}

Descriptor* descriptor(const struct fuse_file_info* fi) {
  return reinterpret_cast<Descriptor*>(fi->fh);
}

int fail_errno() { return -errno; }

// The logical length of an open file, or a negative errno; the caller
// holds the file's lock, shared at least.
int64_t open_length(const OpenFile& file) {
  int64_t length = 0;
  const ZKW_STATUS status = revaro_length64(file.handle(), &length);
  if (status != ZKW_OK) return -status_errno(status);
  return length;
}

// The largest length the file of handle id can reach, or a negative errno.
int64_t open_capacity(int16_t id) {
  int64_t capacity = 0;
  const ZKW_STATUS status = revaro_capacity64(id, &capacity);
  if (status != ZKW_OK) return -status_errno(status);
  return capacity;
}

// What locked_length gives for a file whose last release closed it
// meanwhile: it has no name left through the mount, or it is on disk
// whole again.
constexpr int64_t CLOSED = -ENOENT;

// The logical length of an open file, or a negative errno (CLOSED when the
// file closed while the caller waited for it).
int64_t locked_length(OpenFile& file) {
  std::shared_lock<FileLock> guard(file.lock);
  if (file.count == 0 && file.references == 0) return CLOSED;
  return open_length(file);
}

// The status of an open file, taken from the file itself whatever its
// names, with its logical length as its size; 0 or a negative errno.
int open_status(OpenFile& file, struct stat* st) {
  if (file.fd < 0) return -ESTALE;
  if (fstat(file.fd, st) != 0) return fail_errno();
  if (!file.hidden.empty()) {
    // A removed file's links, without the mount's own name for it. The
    // file system library takes one off what its status request gives
    // (but not what a change of mode or times gives) for the name it hides
    // the file under: so a file with no other link shows none either way,
    // one with others shows their count to a status request.
    const nlink_t links = st->st_nlink - (file.stashed ? 1 : 0);
    st->st_nlink = links == 0 ? 0 : links + 1;
  }
  const int64_t length = locked_length(file);
  if (length < 0) return static_cast<int>(length);
  st->st_size = length;
  return 0;
}

// The last part of path.
std::string base_name(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash == nullptr ? path : slash + 1;
}

// Whether name is one the file system library hides a file removed while
// open under.
bool is_hidden_name(const std::string& name) {
  const size_t prefix = sizeof HIDDEN_PREFIX - 1;
  if (name.size() != prefix + HIDDEN_DIGITS || name.compare(0, prefix, HIDDEN_PREFIX) != 0) {
    return false;
  }
  return name.find_first_not_of("0123456789abcdef", prefix) == std::string::npos;
}

// The open file hidden under path after it was removed, or null.
OpenFile* hidden_file(MountState& s, const char* path) {
  const std::string name = base_name(path);
  return is_hidden_name(name) ? s.files.find_hidden(name) : nullptr;
}

// The source tree's path of the entry at path under the mount, where a
// file removed while open, hidden under path, now lies among them.
std::string entry_path(MountState& s, const char* path) {
  if (path != nullptr) {
    if (OpenFile* removed = hidden_file(s, path); removed != nullptr && removed->stashed) {
      return removed->path;
    }
  }
  return source_path(s, path);
}

// Whether path names the mount's own directory.
bool is_stash(const MountState& s, const char* path) {
  return path[0] == '/' && s.stash_name == path + 1;
}

// Sets the permission bits of the new entry at path to those of mode (the
// caller's umask already taken), where the mount's own umask took more.
void keep_mode(const std::string& path, mode_t mode) {
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && (st.st_mode & 0777) != (mode & 0777) &&
      chmod(path.c_str(), (st.st_mode & 07000) | (mode & 0777)) != 0) {
    // The entry keeps the bits the mount's umask left.
  }
}

// Gives the file created or opened through the kernel to the user who
// asked, as a local file system does, when the mount runs as root.
void give_to_caller(const std::string& path) {
  if (geteuid() != 0) return;
  const struct fuse_context* context = fuse_get_context();
  if (lchown(path.c_str(), context->uid, context->gid) != 0) {
    // The file stays root's; the caller can still use it through the mount.
  }
}

int op_getattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
  MountState& s = state();
  std::lock_guard<std::mutex> guard(s.names);
  OpenFile* open = fi != nullptr && fi->fh != 0 ? descriptor(fi)->file : nullptr;
  if (path == nullptr) return open != nullptr ? open_status(*open, st) : -ENOENT;
  if (is_stash(s, path)) return -ENOENT;
  if (OpenFile* removed = hidden_file(s, path)) return open_status(*removed, st);
  const std::string full = source_path(s, path);
  if (lstat(full.c_str(), st) != 0) {
    return open != nullptr ? open_status(*open, st) : fail_errno();
  }
  if (!S_ISREG(st->st_mode)) return 0;
  if (st->st_nlink > 1) s.links.note(st->st_dev, st->st_ino, path);
  if (open == nullptr) open = s.files.find(st->st_dev, st->st_ino);
  int64_t length = open == nullptr ? CLOSED : locked_length(*open);
  if (length == CLOSED) {
    // Not open, or its last close has just written it: the file as it
    // stands on disk.
    if (open != nullptr && lstat(full.c_str(), st) != 0) return fail_errno();
    length = s.sizes.logical_size(full, *st);
  }
  if (length < 0) return static_cast<int>(length);
  st->st_size = length;
  return 0;
}

int op_readlink(const char* path, char* buffer, size_t size) {
  MountState& s = state();
  const std::string full = source_path(s, path);
  const ssize_t n = readlink(full.c_str(), buffer, size - 1);
  if (n < 0) return fail_errno();
  buffer[n] = '\0';
  return 0;
}

int op_mkdir(const char* path, mode_t mode) {
  MountState& s = state();
  std::lock_guard<std::mutex> guard(s.names);
  const std::string full = source_path(s, path);
  DirectoryChange change(s.directories, {parent_directory(full)});
  if (mkdir(full.c_str(), mode) != 0) return fail_errno();
  keep_mode(full, mode);
  give_to_caller(full);
  return 0;
}

// Named pipes, sockets and device nodes are made in the source tree as they
// are; the kernel serves them without the mount.
int op_mknod(const char* path, mode_t mode, dev_t device) {
  MountState& s = state();
  std::lock_guard<std::mutex> guard(s.names);
  const std::string full = source_path(s, path);
  DirectoryChange change(s.directories, {parent_directory(full)});
  if (mknod(full.c_str(), mode, device) != 0) return fail_errno();
  keep_mode(full, mode);
  give_to_caller(full);
  return 0;
}

// Tells the kernel to ask again for the status of the other names of the
// file whose link count changed, as far as they are known, unless the file
// is open here: its mapped pages would be written back first, and the
// request that does that might wait for this one. Called without the lock.
void refresh_names(const std::vector<std::string>& names, const char* except) {
  for (const std::string& name : names) {
    if (except == nullptr || name != except) fuse_invalidate_path(fuse_get_context()->fuse, name.c_str());
  }
}

// The names to refresh after the link count of the file at full (under
// the mount: path) changed, path among them; the caller holds the lock.
std::vector<std::string> names_to_refresh(MountState& s, const std::string& full,
                                          const char* path) {
  struct stat st;
  if (lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  std::vector<std::string> names = s.links.take(st.st_dev, st.st_ino);
  if (s.files.find(st.st_dev, st.st_ino) != nullptr) return {};
  names.emplace_back(path);
  return names;
}

int op_unlink(const char* path) {
  MountState& s = state();
  std::vector<std::string> others;
  {
    std::lock_guard<std::mutex> guard(s.names);
    const std::string full = source_path(s, path);
    others = names_to_refresh(s, full, path);
    DirectoryChange change(s.directories, {parent_directory(full)});
    if (unlink(full.c_str()) != 0) return fail_errno();
    s.sizes.forget(full);
  }
  refresh_names(others, path);
  return 0;
}

int op_rmdir(const char* path) {
  MountState& s = state();
  std::lock_guard<std::mutex> guard(s.names);
  const std::string full = source_path(s, path);
  DirectoryChange change(s.directories, {parent_directory(full)});
  return rmdir(full.c_str()) == 0 ? 0 : fail_errno();
}

int op_symlink(const char* target, const char* link) {
  MountState& s = state();
  std::lock_guard<std::mutex> guard(s.names);
  const std::string full = source_path(s, link);
  DirectoryChange change(s.directories, {parent_directory(full)});
  if (symlink(target, full.c_str()) != 0) return fail_errno();
  give_to_caller(full);
  return 0;
}

int op_link(const char* from, const char* to) {
  MountState& s = state();
  std::vector<std::string> others;
  {
    std::lock_guard<std::mutex> guard(s.names);
    const std::string a = source_path(s, from);
    const std::string b = source_path(s, to);
    {
      DirectoryChange change(s.directories, {parent_directory(b)});
      if (link(a.c_str(), b.c_str()) != 0) return fail_errno();
    }
    others = names_to_refresh(s, a, from);
  }
  refresh_names(others, to);
  return 0;
}

// Takes the open file at path, which a program removed, out of what the
// mount shows, to be hidden under name until its last release: its name
// moves into the mount's own directory, where the file's journal keeps a
// place whatever becomes of the old name and its directory; where it
// cannot go, the name is removed in place.
int hide(MountState& s, OpenFile* file, const std::string& path, const std::string& name) {
  std::unique_lock<FileLock> hold(file->lock);
  const int failed = s.files.detach(file);
  if (failed != 0) {
    s.files.attach(file, path);
    return -failed;
  }
  std::string place = s.stash + "/" + name;
  bool moved = false;
  int error = 0;
  {
    DirectoryChange change(s.directories, {parent_directory(path)});
    moved = (mkdir(s.stash.c_str(), 0700) == 0 || errno == EEXIST) &&
            rename(path.c_str(), place.c_str()) == 0;
    if (!moved) {
      rmdir(s.stash.c_str());
      if (unlink(path.c_str()) != 0) error = errno;
      place = path;
    }
  }
  if (error != 0) {
    s.files.attach(file, path);
    return -error;
  }
  s.sizes.forget(path);
  file->hidden = name;
  file->stashed = moved;
  return -s.files.attach(file, place);
}

// The open files that a rename of a to b moves (with exchange, of b to a as
// well), each with its path after the rename.
std::vector<std::pair<OpenFile*, std::string>> moved_files(
    MountState& s, const std::string& a, const std::string& b, bool exchange) {
  std::vector<std::pair<OpenFile*, std::string>> moving;
  const auto gather = [&](const std::string& from, const std::string& to) {
    struct stat st;
    if (lstat(from.c_str(), &st) != 0) return;
    if (S_ISREG(st.st_mode)) {
      if (OpenFile* file = s.files.find(st.st_dev, st.st_ino)) moving.emplace_back(file, to);
    } else if (S_ISDIR(st.st_mode)) {
      for (OpenFile* file : s.files.under(from)) {
        moving.emplace_back(file, to + file->path.substr(from.size()));
      }
    }
  };
  gather(a, b);
  if (exchange) gather(b, a);
  return moving;
}

int op_rename(const char* from, const char* to, unsigned int flags) {
  MountState& s = state();
  std::lock_guard<std::mutex> guard(s.names);
  const std::string a = source_path(s, from);
  const std::string b = source_path(s, to);
  const std::string target = base_name(to);
  struct stat st;
  if (flags == 0 && is_hidden_name(target) && lstat(b.c_str(), &st) != 0 &&
      lstat(a.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    if (OpenFile* file = s.files.find(st.st_dev, st.st_ino)) return hide(s, file, a, target);
  }
  // Files open under the old names (the file, or every file under the
  // directory) are committed and closed first, so that nothing of the
  // library's stays beside a name that no longer is theirs.
  const auto moving = moved_files(s, a, b, (flags & RENAME_EXCHANGE) != 0);
  std::vector<std::unique_lock<FileLock>> held;
  for (const auto& [file, after] : moving) held.emplace_back(file->lock);
  for (size_t i = 0; i < moving.size(); ++i) {
    const int failed = s.files.detach(moving[i].first);
    if (failed != 0) {
      for (size_t j = 0; j <= i; ++j) s.files.attach(moving[j].first, moving[j].first->path);
      return -failed;
    }
  }
  int error = 0;
  {
    DirectoryChange change(s.directories, {parent_directory(a), parent_directory(b)});
    if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), flags) != 0) error = errno;
  }
  s.sizes.forget(a);
  s.sizes.forget(b);
  int reopened = 0;
  for (const auto& [file, after] : moving) {
    const int failed = s.files.attach(file, error == 0 ? after : file->path);
    if (reopened == 0) reopened = failed;
  }
  return error != 0 ? -error : -reopened;
}

int op_chmod(const char* path, mode_t mode, struct fuse_file_info*) {
  MountState& s = state();
  std::lock_guard<std::mutex> guard(s.names);
  const std::string full = entry_path(s, path);
  return chmod(full.c_str(), mode) == 0 ? 0 : fail_errno();
}

int op_chown(const char* path, uid_t uid, gid_t gid, struct fuse_file_info*) {
  MountState& s = state();
  std::lock_guard<std::mutex> guard(s.names);
  const std::string full = entry_path(s, path);
  return lchown(full.c_str(), uid, gid) == 0 ? 0 : fail_errno();
}

// Sets the logical length of file to length.
int truncate_open(MountState& s, OpenFile* file, off_t length) {
  if (length < 0) return -EINVAL;
  HandleUse use(s.files, *file, false);
  // Past what the file can hold, as on a file system with a limit.
  const int64_t capacity = open_capacity(use.id());
  if (capacity < 0) return static_cast<int>(capacity);
  if (length > capacity) return -EFBIG;
  KeepDirectoryTimes keep(s.directories, file->path);
  const ZKW_STATUS status = revaro_truncate64(use.id(), length);
  file->times_pending = false;
  return -status_errno(status);
}

int op_truncate(const char* path, off_t length, struct fuse_file_info* fi) {
  MountState& s = state();
  if (fi != nullptr && fi->fh != 0) {
    return truncate_open(s, descriptor(fi)->file, length);
  }
  std::lock_guard<std::mutex> guard(s.names);
  const std::string full = source_path(s, path);
  int error = 0;
  OpenFile* file = s.files.open(full, true, &error);
  if (file == nullptr) return -error;
  const int truncated = truncate_open(s, file, length);
  const int released = s.files.release(file);
  s.sizes.forget(full);
  return truncated != 0 ? truncated : -released;
}

// Opens a descriptor on file for the flags of an open(2).
int attach_descriptor(MountState& s, OpenFile* file, struct fuse_file_info* fi) {
  if ((fi->flags & O_TRUNC) != 0 && (fi->flags & O_ACCMODE) != O_RDONLY &&
      locked_length(*file) != 0) {
    const int truncated = truncate_open(s, file, 0);
    if (truncated != 0) {
      s.files.release(file);
      return truncated;
    }
  }
  auto* d = new Descriptor;
  d->file = file;
  d->append = (fi->flags & O_APPEND) != 0;
  fi->fh = reinterpret_cast<uint64_t>(d);
  return 0;
}

int op_open(const char* path, struct fuse_file_info* fi) {
  MountState& s = state();
  // The mount is made and its first answers given by now, so the kernel
  // no longer sets the read-ahead itself.
  std::call_once(s.read_ahead, [&] { raise_read_ahead(s.mount_point); });
  std::lock_guard<std::mutex> guard(s.names);
  const std::string full = source_path(s, path);
  const bool writable = (fi->flags & O_ACCMODE) != O_RDONLY;
  int error = 0;
  OpenFile* file = s.files.open(full, writable, &error);
  if (file == nullptr) return -error;
  if (const int refused = refuse_damaged(s.files, file, fi->flags)) return refused;
  return attach_descriptor(s, file, fi);
}

int op_create(const char* path, mode_t mode, struct fuse_file_info* fi) {
  MountState& s = state();
  std::lock_guard<std::mutex> guard(s.names);
  const std::string full = source_path(s, path);
  int error = 0;
  struct stat st;
  OpenFile* file = nullptr;
  if (lstat(full.c_str(), &st) == 0) {
    // Created meanwhile by someone else: an ordinary open.
    if ((fi->flags & O_EXCL) != 0) return -EEXIST;
    file = s.files.open(full, true, &error);
  } else {
    file = s.files.create(full, mode, &error);
    if (file != nullptr) give_to_caller(full);
  }
  if (file == nullptr) return -error;
  s.sizes.forget(full);
  return attach_descriptor(s, file, fi);
}

int op_read(const char*, char* buffer, size_t size, off_t offset,
            struct fuse_file_info* fi) {
  MountState& s = state();
  OpenFile* file = descriptor(fi)->file;
  HandleUse use(s.files, *file, true);
  // Nothing lies past what the file can hold, where no seek reaches.
  const int64_t capacity = open_capacity(use.id());
  if (capacity < 0) return static_cast<int>(capacity);
  if (offset >= capacity) return 0;
  ZKW_STATUS status = revaro_seek64(use.id(), offset, ZKW_SEEK_SET, nullptr);
  if (status != ZKW_OK) return -status_errno(status);
  size_t done = 0;
  status = revaro_read64(use.id(), buffer, size, &done);
  if (status != ZKW_OK) return -status_errno(status);
  return static_cast<int>(done);
}

int op_write(const char*, const char* buffer, size_t size, off_t offset,
             struct fuse_file_info* fi) {
  MountState& s = state();
  Descriptor* d = descriptor(fi);
  OpenFile* file = d->file;
  HandleUse use(s.files, *file, false);
  if (d->append) {
    const int64_t length = open_length(*file);
    if (length < 0) return static_cast<int>(length);
    offset = length;
  }
  // Past the largest length the file can reach (65535 blocks of a
  // compressed file of the first format, 2^32 of the second, 8 TiB of a
  // plain file), a write is refused with EFBIG, and a write that crosses it
  // is cut there, as on a file system with a limit.
  const int64_t capacity = open_capacity(use.id());
  if (capacity < 0) return static_cast<int>(capacity);
  if (offset >= capacity) return -EFBIG;
  if (static_cast<int64_t>(size) > capacity - offset) {
    size = static_cast<size_t>(capacity - offset);
  }
  KeepDirectoryTimes keep(s.directories, file->path);
  ZKW_STATUS status = revaro_seek64(use.id(), offset, ZKW_SEEK_SET, nullptr);
  if (status != ZKW_OK) return -status_errno(status);
  status = revaro_write64(use.id(), buffer, size);
  if (status != ZKW_OK) {
    // A write the file cannot hold is refused before anything is stored;
    // the cause is taken before the next call replaces it.
    const int error = status == ZKW_E_PARAM ? EFBIG : status_errno(status);
    // The bytes taken before a failure part way count, as a short write.
    int64_t position = offset;
    if (revaro_tell64(use.id(), &position) != ZKW_OK || position <= offset) return -error;
    size = static_cast<size_t>(position - offset);
  }
  file->times_pending = false;
  return static_cast<int>(size);
}

int op_statfs(const char*, struct statvfs* st) {
  MountState& s = state();
  return statvfs(s.source.c_str(), st) == 0 ? 0 : fail_errno();
}

int op_flush(const char*, struct fuse_file_info* fi) {
  MountState& s = state();
  OpenFile* file = descriptor(fi)->file;
  HandleUse use(s.files, *file, false);
  if (!file->writable) return 0;
  KeepDirectoryTimes keep(s.directories, file->path);
  return -status_errno(ZKW_FLUSH(use.id()));
}

int op_fsync(const char*, int, struct fuse_file_info* fi) {
  MountState& s = state();
  OpenFile* file = descriptor(fi)->file;
  HandleUse use(s.files, *file, false);
  if (!file->writable) return 0;
  KeepDirectoryTimes keep(s.directories, file->path);
  const ZKW_STATUS status = ZKW_FLUSH(use.id());
  if (status != ZKW_OK) return -status_errno(status);
  // The commit is in the file and its journal is gone: make both durable,
  // the file's bytes first, then its directory (where the journal was).
  const std::string& path = file->path;
  for (const std::string& target : {path, parent_directory(path)}) {
    const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail_errno();
    const int synced = fsync(fd);
    const int error = errno;
    close(fd);
    if (synced != 0) return -error;
  }
  return 0;
}

int op_release(const char*, struct fuse_file_info* fi) {
  MountState& s = state();
  std::vector<std::string> others;
  Descriptor* d = descriptor(fi);
  std::shared_ptr<OpenFile> last;
  {
    std::lock_guard<std::mutex> guard(s.names);
    // The other names of a file with several links have kept the length and
    // pages they had: at the last close, with nothing mapped any more, the
    // kernel drops them.
    if (d->file->references == 1) others = s.links.take(d->file->device, d->file->inode);
    last = s.files.drop(d->file);
    s.sizes.forget(d->file->path);
  }
  delete d;
  int failed = 0;
  if (last != nullptr) {
    // The commit of the last close lets the operations on other names go on.
    failed = s.files.close_dropped(last.get());
    std::lock_guard<std::mutex> guard(s.names);
    s.files.forget_dropped(last.get());
    s.sizes.forget(last->path);
  }
  refresh_names(others, nullptr);
  return -failed;
}

int op_opendir(const char* path, struct fuse_file_info* fi) {
  MountState& s = state();
  DIR* dir = opendir(source_path(s, path).c_str());
  if (dir == nullptr) return fail_errno();
  fi->fh = reinterpret_cast<uint64_t>(dir);
  return 0;
}

// Whether name has the form the library gives the journal of a name too
// long for the suffix: its first bytes, "~", 16 hex digits, the suffix.
bool is_shortened_journal_name(std::string_view name) {
  constexpr size_t DIGITS = 16;
  const size_t suffix = std::strlen(JOURNAL_SUFFIX);
  if (name.size() < 1 + DIGITS + suffix + 1) return false;
  const std::string_view hash = name.substr(name.size() - suffix - DIGITS, DIGITS);
  return name[name.size() - suffix - DIGITS - 1] == '~' &&
         hash.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Whether a regular file of the directory whose name begins with the
// journal's first bytes has the shortened journal name.
bool owns_shortened_journal(DIR* dir, std::string_view name) {
  const std::string_view kept = name.substr(0, name.size() - std::strlen(JOURNAL_SUFFIX) - 17);
  const int fd = openat(dirfd(dir), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* other = fdopendir(fd);
  if (other == nullptr) {
    close(fd);
    return false;
  }
  bool found = false;
  char journal[NAME_MAX + 1];
  while (!found) {
    const struct dirent* entry = readdir(other);
    if (entry == nullptr) break;
    const std::string_view candidate = entry->d_name;
    if (candidate.size() + std::strlen(JOURNAL_SUFFIX) <= NAME_MAX ||
        candidate.substr(0, kept.size()) != kept) {
      continue;
    }
    struct stat st;
    found = revaro_journal_name(entry->d_name, journal, sizeof journal) > 0 &&
            name == journal &&
            fstatat(dirfd(other), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode);
  }
  closedir(other);
  return found;
}

// Whether name is the library's journal of another entry of the directory:
// a name with the journal's suffix beside the file it belongs to, or the
// shortened journal name of a long one. Such files are the library's
// business, not the programs'.
bool is_journal(DIR* dir, const char* name) {
  const size_t length = std::strlen(name);
  const size_t suffix = std::strlen(JOURNAL_SUFFIX);
  if (length <= suffix || std::strcmp(name + length - suffix, JOURNAL_SUFFIX) != 0) {
    return false;
  }
  const std::string owner(name, length - suffix);
  struct stat st;
  if (fstatat(dirfd(dir), owner.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(st.st_mode)) {
    return true;
  }
  return is_shortened_journal_name(name) && owns_shortened_journal(dir, name);
}

// Whether the entry is the mount's own directory.
bool is_stash_entry(const MountState& s, DIR* dir, const struct dirent* entry) {
  if (s.stash_name != entry->d_name) return false;
  struct stat here, top;
  return fstat(dirfd(dir), &here) == 0 &&
         stat(s.source.empty() ? "/" : s.source.c_str(), &top) == 0 &&
         here.st_dev == top.st_dev && here.st_ino == top.st_ino;
}

int op_readdir(const char*, void* buffer, fuse_fill_dir_t fill, off_t,
               struct fuse_file_info* fi, enum fuse_readdir_flags) {
  MountState& s = state();
  DIR* dir = reinterpret_cast<DIR*>(fi->fh);
  rewinddir(dir);
  for (;;) {
    // Only readdir's own failure counts: the looks at other names between
    // its calls may leave errno set.
    errno = 0;
    const struct dirent* entry = readdir(dir);
    if (entry == nullptr) return -errno;
    if (is_journal(dir, entry->d_name) || is_stash_entry(s, dir, entry)) continue;
    if (fill(buffer, entry->d_name, nullptr, 0,
             static_cast<fuse_fill_dir_flags>(0)) != 0) {
      return 0;
    }
  }
}

int op_releasedir(const char*, struct fuse_file_info* fi) {
  closedir(reinterpret_cast<DIR*>(fi->fh));
  return 0;
}

int op_utimens(const char* path, const struct timespec times[2],
               struct fuse_file_info* fi) {
  MountState& s = state();
  std::lock_guard<std::mutex> guard(s.names);
  const std::string full = entry_path(s, path);
  // Times set on a file with unwritten changes would be overwritten when
  // they reach the disk: commit them first.
  struct stat st;
  OpenFile* file = fi != nullptr && fi->fh != 0 ? descriptor(fi)->file : nullptr;
  if (file == nullptr && lstat(full.c_str(), &st) == 0) {
    file = s.files.find(st.st_dev, st.st_ino);
  }
  std::optional<HandleUse> use;
  if (file != nullptr) {
    use.emplace(s.files, *file, false);
    if (!use->open() && path != nullptr) {
      // Closed by its last release meanwhile: the file as it is on disk.
      use.reset();
      file = nullptr;
    }
  }
  if (file != nullptr && file->writable) {
    KeepDirectoryTimes keep(s.directories, file->path);
    const ZKW_STATUS status = ZKW_FLUSH(use->id());
    if (status != ZKW_OK) return -status_errno(status);
  }
  // A file removed while open has no name left to set times on.
  if (path == nullptr) return -ENOENT;
  {
    // A directory's times are its name's change: no journal's may undo it.
    const bool directory = lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    DirectoryChange change(s.directories, directory ? std::vector<std::string>{full}
                                                    : std::vector<std::string>{});
    if (utimensat(AT_FDCWD, full.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
      return fail_errno();
    }
  }
  if (file != nullptr && file->writable) {
    // The last close may still write; the times are set again after it.
    struct stat now;
    if (stat(full.c_str(), &now) == 0) {
      file->times[0] = now.st_atim;
      file->times[1] = now.st_mtim;
      file->times_pending = true;
    }
  }
  s.sizes.forget(full);
  return 0;
}

void* op_init(struct fuse_conn_info* conn, struct fuse_config* config) {
  // Reads as large as the kernel sends them, and as many of them at once
  // as it lets wait: they are served side by side.
  conn->max_read = 0;
  conn->max_background = BACKGROUND_MAX;
  // Files removed while open are hidden by the file system library until
  // their last release (see hide), so that their status is still known.
  config->hard_remove = 0;
  config->nullpath_ok = 1;
  config->use_ino = 1;
  // The kernel keeps a file's pages across opens while its size and
  // modification time stay as they were.
  config->auto_cache = 1;
  return fuse_get_context()->private_data;
}

void op_destroy(void* data) {
  MountState& s = *static_cast<MountState*>(data);
  std::lock_guard<std::mutex> guard(s.names);
  const int failed = s.files.close_all();
  if (failed != 0) {
    std::fprintf(stderr, "revaro-mount: committing open files at unmount failed: %s\n",
                 std::strerror(failed));
  }
}

struct fuse_operations make_operations() {
  struct fuse_operations ops;
  std::memset(&ops, 0, sizeof ops);
  ops.getattr = op_getattr;
  ops.readlink = op_readlink;
  ops.mkdir = op_mkdir;
  ops.mknod = op_mknod;
  ops.unlink = op_unlink;
  ops.rmdir = op_rmdir;
  ops.symlink = op_symlink;
  ops.rename = op_rename;
  ops.link = op_link;
  ops.chmod = op_chmod;
  ops.chown = op_chown;
  ops.truncate = op_truncate;
  ops.open = op_open;
  ops.read = op_read;
  ops.write = op_write;
  ops.statfs = op_statfs;
  ops.flush = op_flush;
  ops.release = op_release;
  ops.fsync = op_fsync;
  ops.opendir = op_opendir;
  ops.readdir = op_readdir;
  ops.releasedir = op_releasedir;
  ops.init = op_init;
  ops.destroy = op_destroy;
  ops.create = op_create;
  ops.utimens = op_utimens;
  return ops;
}

const struct fuse_operations OPERATIONS = make_operations();

}  // namespace

const struct fuse_operations* mount_operations() { return &OPERATIONS; }

}  // namespace revaro::mount
