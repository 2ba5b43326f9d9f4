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

#include <revaro/revaro.h>

#include "damaged.h"
#include "status_errno.h"

namespace revaro::mount {

namespace {

// Largest byte count the library moves in one call.
constexpr size_t TRANSFER_MAX = ZKW_MAX_TRANSFER;
// Largest logical length of any file.
constexpr int64_t LENGTH_MAX = INT32_MAX;
// What the library appends to a file's name to name its rollback journal.
constexpr char JOURNAL_SUFFIX[] = REVARO_JOURNAL_SUFFIX;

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

// The logical length of an open file, or a negative errno.
int64_t open_length(const OpenFile& file) {
  int32_t length = 0;
  const ZKW_STATUS status = ZKW_LENGTH(file.handle, &length);
  if (status != ZKW_OK) return -status_errno(status);
  return length;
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
  std::lock_guard<std::mutex> guard(s.lock);
  OpenFile* open = fi != nullptr && fi->fh != 0 ? descriptor(fi)->file : nullptr;
  if (path != nullptr) {
    const std::string full = source_path(s, path);
    if (lstat(full.c_str(), st) != 0) {
      if (open == nullptr) return fail_errno();
      std::memset(st, 0, sizeof *st);
      st->st_mode = S_IFREG | 0600;
      st->st_nlink = 0;
    } else if (S_ISREG(st->st_mode)) {
      if (open == nullptr) open = s.files.find(st->st_dev, st->st_ino);
      if (open == nullptr) {
        st->st_size = s.sizes.logical_size(full, *st);
        return 0;
      }
    }
  } else if (open != nullptr) {
    std::memset(st, 0, sizeof *st);
    st->st_mode = S_IFREG | 0600;
  } else {
    return -ENOENT;
  }
  if (open != nullptr) {
    const int64_t length = open_length(*open);
    if (length < 0) return static_cast<int>(length);
    st->st_size = length;
  }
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
  const std::string full = source_path(s, path);
  if (mkdir(full.c_str(), mode) != 0) return fail_errno();
  give_to_caller(full);
  return 0;
}

int op_unlink(const char* path) {
  MountState& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  const std::string full = source_path(s, path);
  if (unlink(full.c_str()) != 0) return fail_errno();
  s.sizes.forget(full);
  return 0;
}

int op_rmdir(const char* path) {
  MountState& s = state();
  const std::string full = source_path(s, path);
  return rmdir(full.c_str()) == 0 ? 0 : fail_errno();
}

int op_symlink(const char* target, const char* link) {
  MountState& s = state();
  const std::string full = source_path(s, link);
  if (symlink(target, full.c_str()) != 0) return fail_errno();
  give_to_caller(full);
  return 0;
}

int op_link(const char* from, const char* to) {
  MountState& s = state();
  const std::string a = source_path(s, from);
  const std::string b = source_path(s, to);
  return link(a.c_str(), b.c_str()) == 0 ? 0 : fail_errno();
}

int op_rename(const char* from, const char* to, unsigned int flags) {
  MountState& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  const std::string a = source_path(s, from);
  const std::string b = source_path(s, to);
  // A file open under the old name is committed and closed first, so that
  // nothing of the library's stays beside a name that no longer is its.
  OpenFile* moving = nullptr;
  struct stat st;
  if (lstat(a.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    moving = s.files.find(st.st_dev, st.st_ino);
    if (moving != nullptr) {
      const int failed = s.files.detach(moving);
      if (failed != 0) {
        s.files.attach(moving, a);
        return -failed;
      }
    }
  }
  const int renamed = renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), flags);
  const int error = renamed == 0 ? 0 : errno;
  s.sizes.forget(a);
  s.sizes.forget(b);
  if (moving != nullptr) {
    const int failed = s.files.attach(moving, error == 0 ? b : a);
    if (error == 0 && failed != 0) return -failed;
  }
  return -error;
}

int op_chmod(const char* path, mode_t mode, struct fuse_file_info*) {
  MountState& s = state();
  const std::string full = source_path(s, path);
  return chmod(full.c_str(), mode) == 0 ? 0 : fail_errno();
}

int op_chown(const char* path, uid_t uid, gid_t gid, struct fuse_file_info*) {
  MountState& s = state();
  const std::string full = source_path(s, path);
  return lchown(full.c_str(), uid, gid) == 0 ? 0 : fail_errno();
}

// Sets the logical length of file to length.
int truncate_open(OpenFile* file, off_t length) {
  if (length > LENGTH_MAX) return -EFBIG;
  if (length < 0) return -EINVAL;
  const ZKW_STATUS status =
      revaro_truncate(file->handle, static_cast<int32_t>(length));
  file->times_pending = false;
  return -status_errno(status);
}

int op_truncate(const char* path, off_t length, struct fuse_file_info* fi) {
  MountState& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  if (fi != nullptr && fi->fh != 0) {
    return truncate_open(descriptor(fi)->file, length);
  }
  const std::string full = source_path(s, path);
  int error = 0;
  OpenFile* file = s.files.open(full, true, &error);
  if (file == nullptr) return -error;
  const int truncated = truncate_open(file, length);
  const int released = s.files.release(file);
  s.sizes.forget(full);
  return truncated != 0 ? truncated : -released;
}

// Opens a descriptor on file for the flags of an open(2).
int attach_descriptor(MountState& s, OpenFile* file, struct fuse_file_info* fi) {
  if ((fi->flags & O_TRUNC) != 0 && (fi->flags & O_ACCMODE) != O_RDONLY &&
      open_length(*file) != 0) {
    const int truncated = truncate_open(file, 0);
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
  std::lock_guard<std::mutex> guard(s.lock);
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
  std::lock_guard<std::mutex> guard(s.lock);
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
  std::lock_guard<std::mutex> guard(s.lock);
  OpenFile* file = descriptor(fi)->file;
  if (offset >= LENGTH_MAX) return 0;
  int32_t position = 0;
  ZKW_STATUS status = ZKW_SEEK(file->handle, static_cast<int32_t>(offset),
                               ZKW_SEEK_SET, &position);
  if (status != ZKW_OK) return -status_errno(status);
  size_t total = 0;
  while (total < size) {
    const size_t want = std::min(size - total, TRANSFER_MAX);
    int32_t done = 0;
    status = ZKW_READ(file->handle, buffer + total, static_cast<int32_t>(want),
                      &done);
    if (status != ZKW_OK) return -status_errno(status);
    total += static_cast<size_t>(done);
    if (static_cast<size_t>(done) < want) break;
  }
  return static_cast<int>(total);
}

int op_write(const char*, const char* buffer, size_t size, off_t offset,
             struct fuse_file_info* fi) {
  MountState& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  Descriptor* d = descriptor(fi);
  OpenFile* file = d->file;
  if (d->append) {
    const int64_t length = open_length(*file);
    if (length < 0) return static_cast<int>(length);
    offset = length;
  }
  // Past the largest length the file can reach (65535 blocks of a
  // compressed file, 2 GiB - 1 bytes), a write is refused with EFBIG, and a
  // write that crosses it is cut there, as on a file system with a limit.
  int32_t capacity = 0;
  const ZKW_STATUS known = revaro_capacity(file->handle, &capacity);
  if (known != ZKW_OK) return -status_errno(known);
  if (offset >= capacity) return -EFBIG;
  if (static_cast<int64_t>(size) > capacity - offset) {
    size = static_cast<size_t>(capacity - offset);
  }
  int32_t position = 0;
  ZKW_STATUS status = ZKW_SEEK(file->handle, static_cast<int32_t>(offset),
                               ZKW_SEEK_SET, &position);
  if (status != ZKW_OK) return -status_errno(status);
  size_t total = 0;
  while (total < size) {
    const size_t want = std::min(size - total, TRANSFER_MAX);
    int32_t done = 0;
    status = ZKW_WRITE(file->handle, buffer + total,
                       static_cast<int32_t>(want), &done);
    if (status != ZKW_OK) {
      if (total > 0) break;
      // A write the file cannot hold is refused before anything is stored.
      return status == ZKW_E_PARAM ? -EFBIG : -status_errno(status);
    }
    total += static_cast<size_t>(done);
  }
  file->times_pending = false;
  return static_cast<int>(total);
}

int op_statfs(const char*, struct statvfs* st) {
  MountState& s = state();
  return statvfs(s.source.c_str(), st) == 0 ? 0 : fail_errno();
}

int op_flush(const char*, struct fuse_file_info* fi) {
  MountState& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  OpenFile* file = descriptor(fi)->file;
  if (!file->writable) return 0;
  return -status_errno(ZKW_FLUSH(file->handle));
}

int op_fsync(const char*, int, struct fuse_file_info* fi) {
  MountState& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  OpenFile* file = descriptor(fi)->file;
  if (!file->writable) return 0;
  const ZKW_STATUS status = ZKW_FLUSH(file->handle);
  if (status != ZKW_OK) return -status_errno(status);
  // The commit is in the file and its journal is gone: make both durable,
  // the file's bytes first, then its directory (where the journal was).
  const std::string& path = file->path;
  const size_t slash = path.rfind('/');
  const std::string directory = slash == 0 ? "/" : path.substr(0, slash);
  for (const std::string& target : {path, directory}) {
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
  std::lock_guard<std::mutex> guard(s.lock);
  Descriptor* d = descriptor(fi);
  const std::string path = d->file->path;
  const int failed = s.files.release(d->file);
  delete d;
  s.sizes.forget(path);
  return -failed;
}

int op_opendir(const char* path, struct fuse_file_info* fi) {
  MountState& s = state();
  DIR* dir = opendir(source_path(s, path).c_str());
  if (dir == nullptr) return fail_errno();
  fi->fh = reinterpret_cast<uint64_t>(dir);
  return 0;
}

// Whether name is the library's journal of another entry of the directory:
// a name with the journal's suffix beside the file it belongs to. Such
// files are the library's business, not the programs'.
bool is_journal(DIR* dir, const char* name) {
  const size_t length = std::strlen(name);
  const size_t suffix = std::strlen(JOURNAL_SUFFIX);
  if (length <= suffix || std::strcmp(name + length - suffix, JOURNAL_SUFFIX) != 0) {
    return false;
  }
  const std::string owner(name, length - suffix);
  struct stat st;
  return fstatat(dirfd(dir), owner.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(st.st_mode);
}

int op_readdir(const char*, void* buffer, fuse_fill_dir_t fill, off_t,
               struct fuse_file_info* fi, enum fuse_readdir_flags) {
  DIR* dir = reinterpret_cast<DIR*>(fi->fh);
  rewinddir(dir);
  errno = 0;
  while (struct dirent* entry = readdir(dir)) {
    if (is_journal(dir, entry->d_name)) continue;
    if (fill(buffer, entry->d_name, nullptr, 0,
             static_cast<fuse_fill_dir_flags>(0)) != 0) {
      return 0;
    }
  }
  return -errno;
}

int op_releasedir(const char*, struct fuse_file_info* fi) {
  closedir(reinterpret_cast<DIR*>(fi->fh));
  return 0;
}

int op_utimens(const char* path, const struct timespec times[2],
               struct fuse_file_info* fi) {
  MountState& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  const std::string full = source_path(s, path);
  // Times set on a file with unwritten changes would be overwritten when
  // they reach the disk: commit them first.
  struct stat st;
  OpenFile* file = fi != nullptr && fi->fh != 0 ? descriptor(fi)->file : nullptr;
  if (file == nullptr && lstat(full.c_str(), &st) == 0) {
    file = s.files.find(st.st_dev, st.st_ino);
  }
  if (file != nullptr && file->writable) {
    const ZKW_STATUS status = ZKW_FLUSH(file->handle);
    if (status != ZKW_OK) return -status_errno(status);
  }
  // A file removed while open has no name left to set times on.
  if (path == nullptr) return -ENOENT;
  if (utimensat(AT_FDCWD, full.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    return fail_errno();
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

void* op_init(struct fuse_conn_info*, struct fuse_config* config) {
  // Files unlinked while open keep working through their handle.
  config->hard_remove = 1;
  config->nullpath_ok = 1;
  config->use_ino = 1;
  // The kernel keeps a file's pages across opens while its size and
  // modification time stay as they were.
  config->auto_cache = 1;
  return fuse_get_context()->private_data;
}

void op_destroy(void* data) {
  MountState& s = *static_cast<MountState*>(data);
  std::lock_guard<std::mutex> guard(s.lock);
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
