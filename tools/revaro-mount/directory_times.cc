/*
 * Makes library calls and directory changes take turns on a directory, so that a run of
 * overlapping calls can put back the modification time it found. The state is one map of entries
 * under one mutex, with a single condition variable for both kinds of waiter. KeepDirectoryTimes
 * brackets a call and DirectoryChange a change, beginning in the constructor and ending in the
 * destructor. An entry is erased once no call, change or waiting change needs it.
 */
#include "directory_times.h"

#include <fcntl.h>

#include <algorithm>

namespace revaro::mount {

namespace {

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

std::string parent_directory(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

void DirectoryTimes::drop_if_idle(const std::string& dir) {
  const auto it = entries_.find(dir);
  if (it != entries_.end() && it->second.calls == 0 && !it->second.changing &&
      it->second.changes_waiting == 0) {
    entries_.erase(it);
  }
}

void DirectoryTimes::begin_call(const std::string& dir) {
  std::unique_lock<std::mutex> guard(lock_);
  changed_.wait(guard, [&] {
    const Entry& e = entries_[dir];
    return !e.changing && e.changes_waiting == 0;
  });
  // Looked up only after the wait, since end_change may have erased the entry in the meantime.
  Entry& e = entries_[dir];
  if (e.calls++ == 0) {
    struct stat st;
    e.known = stat(dir.c_str(), &st) == 0;
    if (e.known) e.modified = st.st_mtim;
  }
}

void DirectoryTimes::end_call(const std::string& dir) {
  std::lock_guard<std::mutex> guard(lock_);
  Entry& e = entries_[dir];
  if (--e.calls == 0) {
    struct stat st;
    if (e.known && stat(dir.c_str(), &st) == 0 && !same_time(st.st_mtim, e.modified)) {
      // UTIME_OMIT leaves the access time as it is.
      const struct timespec times[2] = {{0, UTIME_OMIT}, e.modified};
      if (utimensat(AT_FDCWD, dir.c_str(), times, 0) != 0) {
        // A directory the mount may not set times on keeps the journal's.
      }
    }
    drop_if_idle(dir);
    changed_.notify_all();
  }
}

void DirectoryTimes::begin_change(const std::vector<std::string>& dirs) {
  std::unique_lock<std::mutex> guard(lock_);
  // Counted before waiting: begin_call then admits no new call, so the running ones drain, and
  // drop_if_idle keeps the entry.
  for (const std::string& dir : dirs) ++entries_[dir].changes_waiting;
  // Claims no directory until all of them are free, so two changes with overlapping lists cannot
  // each hold what the other needs.
  changed_.wait(guard, [&] {
    return std::all_of(dirs.begin(), dirs.end(), [&](const std::string& dir) {
      const Entry& e = entries_[dir];
      return e.calls == 0 && !e.changing;
    });
  });
  for (const std::string& dir : dirs) {
    Entry& e = entries_[dir];
    --e.changes_waiting;
    e.changing = true;
  }
}

void DirectoryTimes::end_change(const std::vector<std::string>& dirs) {
  std::lock_guard<std::mutex> guard(lock_);
  for (const std::string& dir : dirs) {
    entries_[dir].changing = false;
    drop_if_idle(dir);
  }
  changed_.notify_all();
}

KeepDirectoryTimes::KeepDirectoryTimes(DirectoryTimes& times, const std::string& file_path)
    : times_(times), directory_(file_path.empty() ? std::string() : parent_directory(file_path)) {
  // An empty file_path stands for no directory and skips both calls.
  if (!directory_.empty()) times_.begin_call(directory_);
}

KeepDirectoryTimes::~KeepDirectoryTimes() {
  if (!directory_.empty()) times_.end_call(directory_);
}

DirectoryChange::DirectoryChange(DirectoryTimes& times, std::vector<std::string> dirs)
    : times_(times), dirs_(std::move(dirs)) {
  std::sort(dirs_.begin(), dirs_.end());
  dirs_.erase(std::unique(dirs_.begin(), dirs_.end()), dirs_.end());
  times_.begin_change(dirs_);
}

DirectoryChange::~DirectoryChange() { times_.end_change(dirs_); }

}  // namespace revaro::mount
