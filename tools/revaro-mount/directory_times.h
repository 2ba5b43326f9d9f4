// A file's directory keeps the modification time a program left it: the
// library makes and removes a file's journal beside it while writing,
// which a program writing the file never asked for.
#ifndef REVARO_MOUNT_DIRECTORY_TIMES_H
#define REVARO_MOUNT_DIRECTORY_TIMES_H

#include <sys/stat.h>

#include <string>

namespace revaro::mount {

// Notes the modification time of the directory holding file_path when
// made, and puts it back when destroyed if it changed meanwhile. Made
// around library calls that may write a journal; the caller holds the file
// system's lock, so no change of the directory through the mount happens
// in between.
class KeepDirectoryTimes {
 public:
  explicit KeepDirectoryTimes(const std::string& file_path);
  ~KeepDirectoryTimes();
  KeepDirectoryTimes(const KeepDirectoryTimes&) = delete;
  KeepDirectoryTimes& operator=(const KeepDirectoryTimes&) = delete;

 private:
  std::string directory_;
  bool known_ = false;
  struct timespec modified_ = {};
};

// The directory part of path ("/" for a name at the top).
std::string parent_directory(const std::string& path);

}  // namespace revaro::mount

#endif
