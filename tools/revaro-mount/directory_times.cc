#include "directory_times.h"

#include <fcntl.h>

namespace revaro::mount {

std::string parent_directory(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

KeepDirectoryTimes::KeepDirectoryTimes(const std::string& file_path)
    : directory_(parent_directory(file_path)) {
  struct stat st;
  if (!file_path.empty() && stat(directory_.c_str(), &st) == 0) {
    known_ = true;
    modified_ = st.st_mtim;
  }
}

KeepDirectoryTimes::~KeepDirectoryTimes() {
  struct stat st;
  if (!known_ || stat(directory_.c_str(), &st) != 0) return;
  if (st.st_mtim.tv_sec == modified_.tv_sec && st.st_mtim.tv_nsec == modified_.tv_nsec) {
    return;
  }
  const struct timespec times[2] = {{0, UTIME_OMIT}, modified_};
  if (utimensat(AT_FDCWD, directory_.c_str(), times, 0) != 0) {
    // A directory the mount may not set times on keeps the journal's.
  }
}

}  // namespace revaro::mount
