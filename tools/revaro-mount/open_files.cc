#include "open_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <shared_mutex>

#include "directory_times.h"
#include "status_errno.h"

namespace revaro::mount {

namespace {

// The library's open settings for a file of the mount.
REVARO_OPTIONS open_options(const CreateOptions& create, uint32_t flags) {
  REVARO_OPTIONS options;
  revaro_options_init(&options);
  options.flags = flags;
  if (!create.checksums) options.flags |= REVARO_FLAG_NO_CHECKSUMS;
  if (create.compressed && create.format2) {
    options.flags |= REVARO_FLAG_FORMAT2;
    options.codec = create.codec;
    options.level = create.level;
  }
  options.compression = create.compressed ? ZKW_COMPRESSED : ZKW_PLAIN;
  options.cache_kb = create.cache_kb;
  options.file_block_size = create.block_size;
  if ((flags & (ZKW_FLAG_WRITE | ZKW_FLAG_CREATE)) != 0) options.threads = create.writer_threads;
  return options;
}

// The errno of a failed open of a file that exists: the library says only
// that it could not open it, so look at what the system says.
int open_errno(const std::string& path, bool writable, ZKW_STATUS status) {
  if (status != ZKW_E_OPEN) return status_errno(status);
  if (access(path.c_str(), writable ? R_OK | W_OK : R_OK) != 0) return errno;
  // Readable and writable, yet refused: held for writing elsewhere.
  return EBUSY;
}

// An O_PATH descriptor on the file at path, or -1.
int path_descriptor(const std::string& path) {
  return ::open(path.c_str(), O_PATH | O_CLOEXEC | O_NOFOLLOW);
}

}  // namespace

ZKW_STATUS OpenFiles::open_handle(const std::string& path, bool writable, int16_t* id) const {
  const REVARO_OPTIONS options = open_options(options_, writable ? ZKW_FLAG_WRITE : 0);
  return revaro_open(id, path.c_str(), &options);
}

OpenFile::~OpenFile() {
  if (fd >= 0) close(fd);
}

// The errno is lost here. A caller that must learn of a failed commit calls close_all first, and
// this call then finds an empty table.
OpenFiles::~OpenFiles() { close_all(); }

OpenFile* OpenFiles::find_hidden(const std::string& name) {
  for (auto& [key, file] : files_) {
    if (!file->hidden.empty() && file->hidden == name) return file.get();
  }
  return nullptr;
}

std::vector<OpenFile*> OpenFiles::under(const std::string& dir) {
  std::vector<OpenFile*> found;
  const std::string prefix = dir + "/";
  for (auto& [key, file] : files_) {
    if (file->path.compare(0, prefix.size(), prefix) == 0) found.push_back(file.get());
  }
  return found;
}

OpenFile* OpenFiles::find(dev_t device, ino_t inode) {
  auto it = files_.find({device, inode});
  return it == files_.end() ? nullptr : it->second.get();
}

int OpenFiles::close_handles(OpenFile* file) {
  const int count = file->count.load();
  if (count == 0) return 0;
  KeepDirectoryTimes keep(directories_, file->path);
  int error = 0;
  // The further read-only handles first: they hold nothing unwritten.
  for (int i = count - 1; i >= 0; --i) {
    const ZKW_STATUS closed = ZKW_CLOSE(file->handles[i].id);
    file->handles[i].id = -1;
    if (closed != ZKW_OK && error == 0) error = status_errno(closed);
  }
  file->count = 0;
  return error;
}

int OpenFiles::reopen(OpenFile* file, bool writable) {
  const int closed = close_handles(file);
  if (closed != 0) return closed;
  KeepDirectoryTimes keep(directories_, file->path);
  int16_t handle = -1;
  const ZKW_STATUS status = open_handle(file->path, writable, &handle);
  if (status != ZKW_OK) return open_errno(file->path, writable, status);
  file->handles[0].id = handle;
  file->count = 1;
  file->writable = writable;
  return 0;
}

OpenFile* OpenFiles::open(const std::string& path, bool writable, int* error) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    *error = errno;
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
    return nullptr;
  }
  std::shared_ptr<OpenFile>& slot = files_[{st.st_dev, st.st_ino}];
  const bool fresh = slot == nullptr;
  if (fresh) {
    slot = std::make_shared<OpenFile>();
    slot->path = path;
    slot->device = st.st_dev;
    slot->inode = st.st_ino;
    slot->fd = path_descriptor(path);
  }
  const std::shared_ptr<OpenFile> file = slot;
  ++file->references;
  {
    // Open as needed already: the transfers on it go on meanwhile.
    std::shared_lock<FileLock> look(file->lock);
    if (file->count > 0 && (!writable || file->writable)) return file.get();
  }
  // A file still closing after its last release waits here, and opens
  // again after. A read-only handle holds nothing unwritten: it is reopened
  // for writing when a writer comes, or as it was if that is refused.
  std::unique_lock<FileLock> guard(file->lock);
  int failed = 0;
  if (file->count == 0) {
    failed = reopen(file.get(), writable);
  } else if (writable && !file->writable) {
    failed = reopen(file.get(), true);
    if (failed != 0) reopen(file.get(), false);
  }
  guard.unlock();
  if (failed != 0) {
    *error = failed;
    if (--file->references == 0 && file->count == 0) forget(file.get());
    return nullptr;
  }
  return file.get();
}

OpenFile* OpenFiles::create(const std::string& path, mode_t mode, int* error) {
  int16_t handle = -1;
  const REVARO_OPTIONS options = open_options(options_, ZKW_FLAG_CREATE);
  ZKW_STATUS status = ZKW_OK;
  {
    DirectoryChange change(directories_, {parent_directory(path)});
    status = revaro_open(&handle, path.c_str(), &options);
  }
  if (status != ZKW_OK) {
    *error = status == ZKW_E_OPEN ? EACCES : status_errno(status);
    return nullptr;
  }
  struct stat st;
  if (chmod(path.c_str(), mode & 07777) != 0 || stat(path.c_str(), &st) != 0) {
    *error = errno;
    ZKW_CLOSE(handle);
    DirectoryChange change(directories_, {parent_directory(path)});
    unlink(path.c_str());
    return nullptr;
  }
  auto file = std::make_shared<OpenFile>();
  file->handles[0].id = handle;
  file->count = 1;
  file->writable = true;
  file->path = path;
  file->device = st.st_dev;
  file->inode = st.st_ino;
  file->fd = path_descriptor(path);
  file->references = 1;
  OpenFile* result = file.get();
  files_[{st.st_dev, st.st_ino}] = std::move(file);
  return result;
}

std::shared_ptr<OpenFile> OpenFiles::drop(OpenFile* file) {
  if (--file->references > 0) return nullptr;
  return files_.at({file->device, file->inode});
}

int OpenFiles::close_dropped(OpenFile* file) {
  std::unique_lock<FileLock> guard(file->lock);
  if (file->references > 0) return 0;  // opened again before it closed
  int error = close_handles(file);
  if (!file->stashed && file->times_pending && file->hidden.empty() &&
      utimensat(AT_FDCWD, file->path.c_str(), file->times, 0) != 0 && error == 0) {
    error = errno;
  }
  file->times_pending = false;
  return error;
}

void OpenFiles::forget(OpenFile* file) {
  const auto it = files_.find({file->device, file->inode});
  if (it != files_.end() && it->second.get() == file) files_.erase(it);
}

void OpenFiles::forget_dropped(OpenFile* file) {
  // Opened again meanwhile, or closing still after a later release.
  if (file->references > 0 || file->count > 0) return;
  if (file->stashed) {
    // Nobody can reach the file any more: its last name goes, and the
    // mount's directory with it once empty.
    unlink(file->path.c_str());
    rmdir(parent_directory(file->path).c_str());
  }
  forget(file);
}

int OpenFiles::release(OpenFile* file) {
  const std::shared_ptr<OpenFile> last = drop(file);
  if (last == nullptr) return 0;
  const int error = close_dropped(last.get());
  forget_dropped(last.get());
  return error;
}

int OpenFiles::detach(OpenFile* file) { return close_handles(file); }

int OpenFiles::attach(OpenFile* file, const std::string& path) {
  file->path = path;
  // A file whose last release is closing it stays closed.
  if (file->references == 0) return 0;
  return reopen(file, file->writable);
}

int OpenFiles::close_all() {
  int first = 0;
  for (auto& [key, file] : files_) {
    std::unique_lock<FileLock> guard(file->lock);
    const int failed = detach(file.get());
    if (first == 0) first = failed;
    if (file->stashed) {
      unlink(file->path.c_str());
      rmdir(parent_directory(file->path).c_str());
    }
  }
  files_.clear();
  return first;
}

}  // namespace revaro::mount
