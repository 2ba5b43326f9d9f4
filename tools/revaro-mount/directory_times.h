// A file's directory keeps the modification time a program left it: the
// library makes and removes a file's journal beside it while writing,
// which a program writing the file never asked for.
#ifndef REVARO_MOUNT_DIRECTORY_TIMES_H
#define REVARO_MOUNT_DIRECTORY_TIMES_H

#include <sys/stat.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace revaro::mount {

// The directories in which library calls that may write a journal run now,
// and those that the mount changes on a program's behalf. Calls in one
// directory run side by side: the first to begin notes the directory's
// time, the last to end puts it back if it changed. A change (a name made,
// removed or moved, or the directory's own times set) waits for the calls
// in its directories to end and keeps new ones out until it is done, so
// that the time it leaves is not taken back.
class DirectoryTimes {
 public:
  // A library call that may write a journal in dir begins; waits while a
  // change of dir runs.
  void begin_call(const std::string& dir);
  // The call in dir ended.
  void end_call(const std::string& dir);
  // A change of the directories dirs begins; waits until no call runs in
  // any of them.
  void begin_change(const std::vector<std::string>& dirs);
  // The change of dirs ended.
  void end_change(const std::vector<std::string>& dirs);

 private:
  struct Entry {
    int calls = 0;
    int changes_waiting = 0;
    bool changing = false;
    bool known = false;
    struct timespec modified = {};
  };
  void drop_if_idle(const std::string& dir);

  std::mutex lock_;
  std::condition_variable changed_;
  std::map<std::string, Entry> entries_;
};

// Keeps the time of the directory holding file_path across a library call
// that may write a journal there (see DirectoryTimes).
class KeepDirectoryTimes {
 public:
  KeepDirectoryTimes(DirectoryTimes& times, const std::string& file_path);
  ~KeepDirectoryTimes();
  KeepDirectoryTimes(const KeepDirectoryTimes&) = delete;
  KeepDirectoryTimes& operator=(const KeepDirectoryTimes&) = delete;

 private:
  DirectoryTimes& times_;
  std::string directory_;
};

// A change of the directories dirs on a program's behalf, for as long as
// it lives (see DirectoryTimes); made around the system calls alone, with
// no library call inside.
class DirectoryChange {
 public:
  DirectoryChange(DirectoryTimes& times, std::vector<std::string> dirs);
  ~DirectoryChange();
  DirectoryChange(const DirectoryChange&) = delete;
  DirectoryChange& operator=(const DirectoryChange&) = delete;

 private:
  DirectoryTimes& times_;
  std::vector<std::string> dirs_;
};

// The directory part of path ("/" for a name at the top).
std::string parent_directory(const std::string& path);

}  // namespace revaro::mount

#endif
