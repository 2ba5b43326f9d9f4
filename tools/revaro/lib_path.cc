/*
 * Splits a name into directory and file name, holds the directory open by descriptor, and picks a
 * path for the library that fits a length limit. Resolving tries the whole name first, then the
 * directory's entry under /proc/self/fd, then the bare name, which works only while the process is
 * inside that directory. The guard at the end makes that move under the library lock, because the
 * working directory is shared by the whole process. Remote names skip all of this and get no
 * descriptor.
 */
#include "lib_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "library_lock.h"

namespace revaro::cli {
namespace {

constexpr int DIR_FLAGS = O_PATH | O_DIRECTORY | O_CLOEXEC;
// Names of remote objects, by their schemes.
constexpr const char* REMOTE_SCHEMES[] = {"http://", "https://", "s3://"};

// Opens a directory of any length, one component at a time when the whole
// name is more than the kernel takes at once.
int open_directory(const std::string& dir) {
  const int fd = open(dir.c_str(), DIR_FLAGS);
  // Only ENAMETOOLONG leads to the walk below; any other failure returns at once with errno intact
  // for the caller's message.
  if (fd >= 0 || errno != ENAMETOOLONG) return fd;
  int at = open(dir[0] == '/' ? "/" : ".", DIR_FLAGS);
  size_t begin = 0;
  while (at >= 0 && begin < dir.size()) {
    size_t end = dir.find('/', begin);
    if (end == std::string::npos) end = dir.size();
    // Empty components are skipped, so "a//b/" opens just "a" and then "b".
    if (end > begin) {
      const std::string part = dir.substr(begin, end - begin);
      const int next = openat(at, part.c_str(), DIR_FLAGS);
      // close may overwrite errno, and the caller still needs the reason openat failed.
      const int saved = errno;
      close(at);
      errno = saved;
      at = next;
    }
    begin = end + 1;
  }
  return at;
}

bool proc_fd_usable() {
  static const bool usable = access("/proc/self/fd", X_OK) == 0;
  return usable;
}

}  // namespace

LibPath::~LibPath() { reset(); }

LibPath::LibPath(LibPath&& other) noexcept { *this = std::move(other); }

LibPath& LibPath::operator=(LibPath&& other) noexcept {
  if (this != &other) {
    reset();
    shown_ = std::move(other.shown_);
    dir_ = std::move(other.dir_);
    base_ = std::move(other.base_);
    lib_ = std::move(other.lib_);
    // The source gives up the descriptor, so its destructor cannot close the one now owned here.
    dir_fd_ = std::exchange(other.dir_fd_, -1);
    needs_chdir_ = other.needs_chdir_;
    remote_ = other.remote_;
    limit_ = other.limit_;
  }
  return *this;
}

void LibPath::reset() {
  if (dir_fd_ >= 0) close(dir_fd_);
  dir_fd_ = -1;
}

bool LibPath::resolve(const std::string& name, size_t limit, std::string* error) {
  reset();
  remote_ = false;
  shown_ = name;
  limit_ = limit;
  if (name.empty()) {
    *error = "No such file or directory";
    return false;
  }
  for (const char* scheme : REMOTE_SCHEMES) {
    if (name.starts_with(scheme)) {
      remote_ = true;
      base_ = name.substr(name.rfind('/') + 1);
      lib_ = name;
      return true;
    }
  }
  const size_t slash = name.rfind('/');
  dir_ = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
  base_ = name.substr(dir_.size());
  if (base_.empty() || base_ == "." || base_ == "..") {
    *error = "Is a directory";
    return false;
  }
  {
    // Against the working directory, which a WorkingDirectory may move.
    LibraryLock lock(library_mutex());
    dir_fd_ = open_directory(dir_.empty() ? std::string(".") : dir_);
  }
  if (dir_fd_ < 0) {
    *error = std::strerror(errno);
    return false;
  }
  return finish(limit, error);
}

bool LibPath::finish(size_t limit, std::string* error) {
  needs_chdir_ = false;
  const std::string whole = dir_ + base_;
  // With a limit of 149, a directory part of 140 characters and a name of 20 make 160, too long;
  // through descriptor 7 the path is 16 + 20 = 36 and fits.
  if (whole.size() <= limit) {
    lib_ = whole;
    return true;
  }
  if (base_.size() > limit) {
    *error = "file name too long (" + std::to_string(base_.size()) +
             " characters; the library takes at most " + std::to_string(limit) +
             ")";
    return false;
  }
  if (!use_proc()) use_bare();
  return true;
}

bool LibPath::use_proc() {
  // The path holds this object's descriptor number, so it is valid only until reset closes that
  // descriptor.
  std::string via_proc = "/proc/self/fd/" + std::to_string(dir_fd_) + "/" + base_;
  if (!proc_fd_usable() || via_proc.size() > limit_) return false;
  lib_ = std::move(via_proc);
  needs_chdir_ = false;
  return true;
}

void LibPath::use_bare() {
  lib_ = base_;
  needs_chdir_ = true;
}

bool LibPath::same_directory(const LibPath& other) const {
  struct stat mine, theirs;
  return fstat(dir_fd_, &mine) == 0 && fstat(other.dir_fd_, &theirs) == 0 &&
         mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino;
}

bool LibPath::sibling(const std::string& base, LibPath* out,
                      std::string* error) const {
  out->reset();
  out->shown_ = dir_ + base;
  out->dir_ = dir_;
  out->base_ = base;
  out->limit_ = limit_;
  // A duplicate gives each object its own descriptor to close, and both refer to the same
  // directory even if it is renamed meanwhile.
  out->dir_fd_ = fcntl(dir_fd_, F_DUPFD_CLOEXEC, 0);
  if (out->dir_fd_ < 0) {
    *error = std::strerror(errno);
    return false;
  }
  return out->finish(limit_, error);
}

WorkingDirectory::WorkingDirectory(const LibPath& path) : lock_(library_mutex()) {
  if (!path.needs_chdir()) return;
  saved_ = open(".", DIR_FLAGS);
  ok_ = saved_ >= 0 && fchdir(path.dir_fd()) == 0;
}

WorkingDirectory::~WorkingDirectory() {
  // The destructor body runs before lock_ is destroyed, so the old directory is restored while the
  // lock is still held.
  if (saved_ < 0) return;
  // Should the way back fail, later relative names fail visibly on their own.
  if (fchdir(saved_) != 0) errno = 0;
  close(saved_);
}

}  // namespace revaro::cli
