// What tells whether a database file may have changed since a connection
// last looked at it under a lock: its identity, its size and its change
// time, seen at a known moment.
//
// A write sets the change time to the current (coarse, tick-grained) clock,
// and no program can set it otherwise. Once the change time seen lies well
// before the moment it was seen (kSettled), any later write gives a later
// change time; until then two writes within one clock tick could look the
// same, so the file counts as changed.
#ifndef REVARO_SQLITE_FILE_STAMP_H
#define REVARO_SQLITE_FILE_STAMP_H

#include <sys/stat.h>

#include <ctime>

namespace revaro::sqlite {

class FileStamp {
 public:
  // True when the file open as fd is provably unchanged since the last
  // call; records what it sees now for the next call either way.
  bool still(int fd);

  // Forgets what was seen: the next still() is false.
  void forget() { known_ = false; }

 private:
  bool known_ = false;
  bool settled_ = false;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  off_t size_ = 0;
  timespec changed_{};
};

}  // namespace revaro::sqlite

#endif
