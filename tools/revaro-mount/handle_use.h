// The use of one library handle of an open file for one transfer. Reads of
// a file open only for reading take whichever of its read-only handles is
// free, opening another while there are fewer than the most a file has, so
// that several reads of one file run at once; everything else goes through
// the file's first handle (its writer), one transfer at a time.
#ifndef REVARO_MOUNT_HANDLE_USE_H
#define REVARO_MOUNT_HANDLE_USE_H

#include <mutex>
#include <shared_mutex>

#include "open_files.h"

namespace revaro::mount {

class HandleUse {
 public:
  // Takes a handle of file: one for reading when reading, else the first.
  // Holds the file's lock shared, so its handles stay open, and the
  // handle's own lock, until destroyed.
  HandleUse(const OpenFiles& files, OpenFile& file, bool reading);
  HandleUse(const HandleUse&) = delete;
  HandleUse& operator=(const HandleUse&) = delete;

  int16_t id() const { return handle_->id; }

  // Whether the file has a handle: not when its last release closed it
  // while this use waited for it.
  bool open() const { return handle_->id != -1; }

 private:
  // A free read-only handle, or another one opened, locked; null when
  // there is neither.
  Handle* free_reader(const OpenFiles& files, OpenFile& file);

  std::shared_lock<FileLock> file_lock_;
  Handle* handle_ = nullptr;
  std::unique_lock<std::mutex> use_;
};

}  // namespace revaro::mount

#endif
