#include "open_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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
  options.compression = create.compressed ? ZKW_COMPRESSED : ZKW_PLAIN;
  options.cache_kb = create.cache_kb;
  options.file_block_size = create.block_size;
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

OpenFile::~OpenFile() {
  if (fd >= 0) close(fd);
}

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

int OpenFiles::reopen(OpenFile* file, bool writable) {
  KeepDirectoryTimes keep(file->path);
  if (file->handle != -1) {
    const ZKW_STATUS closed = ZKW_CLOSE(file->handle);
    file->handle = -1;
    if (closed != ZKW_OK) return status_errno(closed);
  }
  int16_t handle = -1;
  const REVARO_OPTIONS options =
      open_options(options_, writable ? ZKW_FLAG_WRITE : 0);
  const ZKW_STATUS status = revaro_open(&handle, file->path.c_str(), &options);
  if (status != ZKW_OK) return open_errno(file->path, writable, status);
  file->handle = handle;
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
  if (OpenFile* file = find(st.st_dev, st.st_ino)) {
    if (writable && !file->writable) {
      // A read-only handle holds nothing unwritten: reopen it for writing,
      // or as it was if that is refused.
      const int failed = reopen(file, true);
      if (failed != 0) {
        reopen(file, false);
        *error = failed;
        return nullptr;
      }
    }
    ++file->references;
    return file;
  }
  auto file = std::make_unique<OpenFile>();
  file->path = path;
  file->device = st.st_dev;
  file->inode = st.st_ino;
  file->fd = path_descriptor(path);
  const int failed = reopen(file.get(), writable);
  if (failed != 0) {
    *error = failed;
    return nullptr;
  }
  file->references = 1;
  OpenFile* result = file.get();
  files_[{st.st_dev, st.st_ino}] = std::move(file);
  return result;
}

OpenFile* OpenFiles::create(const std::string& path, mode_t mode, int* error) {
  int16_t handle = -1;
  const REVARO_OPTIONS options = open_options(options_, ZKW_FLAG_CREATE);
  const ZKW_STATUS status = revaro_open(&handle, path.c_str(), &options);
  if (status != ZKW_OK) {
    *error = status == ZKW_E_OPEN ? EACCES : status_errno(status);
    return nullptr;
  }
  struct stat st;
  if (chmod(path.c_str(), mode & 07777) != 0 || stat(path.c_str(), &st) != 0) {
    *error = errno;
    ZKW_CLOSE(handle);
    unlink(path.c_str());
    return nullptr;
  }
  auto file = std::make_unique<OpenFile>();
  file->handle = handle;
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

int OpenFiles::release(OpenFile* file) {
  if (--file->references > 0) return 0;
  int error = 0;
  {
    KeepDirectoryTimes keep(file->path);
    const ZKW_STATUS closed =
        file->handle == -1 ? ZKW_STATUS{ZKW_OK} : ZKW_CLOSE(file->handle);
    error = status_errno(closed);
  }
  if (file->stashed) {
    // Nobody can reach the file any more: its last name goes, and the
    // mount's directory with it once empty.
    unlink(file->path.c_str());
    rmdir(parent_directory(file->path).c_str());
  } else if (file->times_pending && file->hidden.empty() &&
             utimensat(AT_FDCWD, file->path.c_str(), file->times, 0) != 0 && error == 0) {
    error = errno;
  }
  files_.erase({file->device, file->inode});
  return error;
}

int OpenFiles::detach(OpenFile* file) {
  if (file->handle == -1) return 0;
  KeepDirectoryTimes keep(file->path);
  const ZKW_STATUS closed = ZKW_CLOSE(file->handle);
  file->handle = -1;
  return status_errno(closed);
}

int OpenFiles::attach(OpenFile* file, const std::string& path) {
  file->path = path;
  return reopen(file, file->writable);
}

int OpenFiles::close_all() {
  int first = 0;
  for (auto& [key, file] : files_) {
    if (file->handle != -1) {
      KeepDirectoryTimes keep(file->path);
      const ZKW_STATUS closed = ZKW_CLOSE(file->handle);
      file->handle = -1;
      if (first == 0) first = status_errno(closed);
    }
    if (file->stashed) {
      unlink(file->path.c_str());
      rmdir(parent_directory(file->path).c_str());
    }
  }
  files_.clear();
  return first;
}

}  // namespace revaro::mount
