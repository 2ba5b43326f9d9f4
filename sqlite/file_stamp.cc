#include "file_stamp.h"

namespace revaro::sqlite {

namespace {

// How much older than the moment it is seen a change time must be to tell
// every later write apart: far more than a clock tick.
constexpr time_t kSettledSeconds = 1;

}  // namespace

bool FileStamp::still(int fd) {
  struct stat now_seen {};
  timespec now{};
  if (fstat(fd, &now_seen) != 0 || clock_gettime(CLOCK_REALTIME, &now) != 0) {
    known_ = false;
    return false;
  }
  const bool same = known_ && settled_ && now_seen.st_dev == device_ &&
                    now_seen.st_ino == inode_ && now_seen.st_size == size_ &&
                    now_seen.st_ctim.tv_sec == changed_.tv_sec &&
                    now_seen.st_ctim.tv_nsec == changed_.tv_nsec;
  known_ = true;
  device_ = now_seen.st_dev;
  inode_ = now_seen.st_ino;
  size_ = now_seen.st_size;
  changed_ = now_seen.st_ctim;
  settled_ = changed_.tv_sec + kSettledSeconds < now.tv_sec;
  return same;
}

}  // namespace revaro::sqlite
