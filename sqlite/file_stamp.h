// What tells whether a database file may have changed since a connection
// last looked at it under a lock.
//
// First the file's identity, size and change time, seen at a known moment.
// A write sets the change time to the current (coarse, tick-grained) clock,
// and no program can set it otherwise. Once the change time seen lies well
// before the moment it was seen (kSettled), any later write gives a later
// change time. Until then two writes within one clock tick could look the
// same, and the stamp falls back on the content's marks where it has them:
// every SQLite commit of a rollback-journal database rewrites the change
// counter in its first page, so the bytes that hold that page on disk
// differ after any commit. For a plain file those are the header's bytes
// 24 to 39; for a compressed one, the store's header, the file's header
// record, the block map and the stored bytes of block 0, read as they lie in
// the file (the layout docs/format.md gives): a handle that saw them all
// the same sees the same content through the same records. The marks also
// tell a mere touch, which moves the change time, from a write. Marks of
// content alone are not enough in WAL mode, where commits leave the
// database file alone and checkpoints need not touch the first page. There
// a compressed file, which only checkpoints of this VFS write, carries its
// own mark: every checkpoint ends by setting the file's modification time
// past any it had (stamp_checkpoint), after its commit and before anyone may
// read, and one that died on the way leaves the library's journal beside
// the file.
#ifndef REVARO_SQLITE_FILE_STAMP_H
#define REVARO_SQLITE_FILE_STAMP_H

#include <sys/stat.h>

#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

namespace revaro::sqlite {

// What a stamp may read of the file beyond its times.
enum class Marks {
  kNone,        // times only (WAL mode, or a file of unknown kind)
  kPlain,       // a plain SQLite database
  kCompressed,  // an SQLite database in a compressed file
  kCheckpointed,  // a compressed file in WAL mode
};

// Ends a checkpoint of the file open (writable) as fd, committed: sets its
// modification time past both now and the one before (the file's before
// the checkpoint began). 0, or an errno value.
int stamp_checkpoint(int fd, const timespec& before);

class FileStamp {
 public:
  // True when the file open (readable) as fd is provably unchanged since
  // the last call; records what it sees now for the next call either way.
  // journal is the path of the library's journal of the file, empty when
  // unknown.
  bool still(int fd, Marks marks, const std::string& journal);


  // Forgets what was seen: the next still() is false.
  void forget() { known_ = false; }

 private:
  bool known_ = false;
  bool settled_ = false;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  off_t size_ = 0;
  timespec changed_{};
  timespec modified_{};
  // The content's marks as last read; valid when marks_ is not kNone.
  Marks marks_ = Marks::kNone;
  std::vector<std::byte> seen_marks_;
  std::vector<std::byte> reading_;  // the next marks, kept for its memory
};

}  // namespace revaro::sqlite

#endif
