// The library handles of the files open through the mount: one handle per
// file, shared by every descriptor open on it and closed at the last
// release; a file open only for reading gets further read-only handles for
// reads that come at the same time.
#ifndef REVARO_MOUNT_OPEN_FILES_H
#define REVARO_MOUNT_OPEN_FILES_H

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <revaro/revaro.h>

#include "directory_times.h"
#include "file_lock.h"

namespace revaro::mount {

// How new files are created.
struct CreateOptions {
  bool compressed = true;
  bool checksums = true;  // new compressed files carry block checksums
  bool format2 = false;   // new compressed files are of the second format
  int32_t block_size = REVARO_DEFAULT_FILE_BLOCK_SIZE;
  int32_t codec = REVARO_CODEC_NATIVE;  // of new files of the second format
  int32_t level = 0;                    // the codec's, 0 for its default
  int32_t cache_kb = REVARO_DEFAULT_CACHE_KB;
  int32_t writer_threads = 0;  // a writing handle packs its blocks on these
};

// A library handle, and the lock that keeps the calls of one transfer on
// it (a seek and the reads or writes after it) together.
struct Handle {
  int16_t id = -1;
  std::mutex use;
};

// One file open through the mount, whatever the number of descriptors.
struct OpenFile {
  // Read-only handles a file open only for reading has at most.
  static constexpr int HANDLES_MAX = 8;

  OpenFile() = default;
  ~OpenFile();
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  // The file's handle: its only one, which writes, when writable; else the
  // first of its read-only ones. Used under lock, held shared at least.
  int16_t handle() const { return handles[0].id; }

  // Held exclusive while the handles open, close or move to another name,
  // shared while one is used; the fields below change only exclusive.
  FileLock lock;
  std::array<Handle, HANDLES_MAX> handles;
  std::atomic<int> count{0};  // handles open: the first count of handles
  std::mutex growing;         // held while another read-only handle opens
  std::atomic<unsigned> turn{0};  // which busy handle a read waits for
  bool writable = false;
  std::string path;  // where the file lies in the source tree now
  dev_t device = 0;
  ino_t inode = 0;
  int fd = -1;  // the file itself (O_PATH): its status whatever its names
  // Descriptors open on the file; changed under the lock over the names.
  std::atomic<int> references{0};
  // Removed while open: the name the file system library shows it under
  // until the last release, and whether path is then a name of the mount's
  // own (outside what the mount shows), removed at the last release.
  std::string hidden;
  bool stashed = false;
  // Times set while the file was open for writing, to be set again after
  // the last close wrote its changes, unless it was written after them;
  // changed while the first handle's use is held.
  bool times_pending = false;
  struct timespec times[2] = {};
};

// One open descriptor: the file it is on and its own flags.
struct Descriptor {
  OpenFile* file = nullptr;
  bool append = false;
};

// The table of open files, keyed by the source file's identity, so a file
// reached by two names or renamed while open keeps one handle. The table
// itself is not locked: the caller holds the file system's lock over the
// names around every call; each call takes the files' own locks it needs.
class OpenFiles {
 public:
  OpenFiles(CreateOptions options, DirectoryTimes& directories)
      : options_(options), directories_(directories) {}
  ~OpenFiles();
  OpenFiles(const OpenFiles&) = delete;
  OpenFiles& operator=(const OpenFiles&) = delete;

// Opens the existing file at path (for writing when writable), sharing
  // the handle already open on it; a read-only handle is reopened for
  // writing when a writer comes. Returns the file, or null with the errno
  // in *error.
  OpenFile* open(const std::string& path, bool writable, int* error);

  // Creates (or empties) the file at path as a new file of the mount's
  // kind with the given permission bits, and opens it for writing.
  OpenFile* create(const std::string& path, mode_t mode, int* error);

  // The open file with this identity, or null.
  OpenFile* find(dev_t device, ino_t inode);

  // The open file removed while open that the file system library now
  // calls name (the last part of its path), or null.
  OpenFile* find_hidden(const std::string& name);

  // The open files whose paths lie under the directory dir.
  std::vector<OpenFile*> under(const std::string& dir);

  // Drops one reference. Returns the file to close when that was the last
  // one (it stays in the table meanwhile), else null.
  std::shared_ptr<OpenFile> drop(OpenFile* file);

  // Commits and closes the handles of a file that drop returned, without
  // the lock over the names; returns the errno of a failed close, else 0.
  int close_dropped(OpenFile* file);

  // Takes a closed file out of the table, unless it was opened again while
  // it closed; the caller holds the lock over the names again.
  void forget_dropped(OpenFile* file);

  // Drops one reference and closes the file at once when it was the last.
  int release(OpenFile* file);

  // Commits and closes the file's handles, keeping its place in the table,
  // before its name changes in the source tree (nothing of the library's is
  // then left beside the old name); returns the errno of a failure. The
  // caller holds file->lock exclusive until it attached the file again, so
  // that no transfer finds it without a handle.
  int detach(OpenFile* file);

  // Opens a detached file again at path, as writable as it was; the caller
  // still holds file->lock exclusive.
  int attach(OpenFile* file, const std::string& path);

  // Commits and closes every handle; returns the first errno of a failure.
  int close_all();

  // Opens a further handle of the file at path (for writing when
  // writable), with the mount's settings.
  ZKW_STATUS open_handle(const std::string& path, bool writable, int16_t* id) const;

  const CreateOptions& options() const { return options_; }
  DirectoryTimes& directories() { return directories_; }

 private:
  // Takes file out of the table, where it is still there.
  void forget(OpenFile* file);
  // Closes every handle of file and opens its first one again at its path;
  // the caller holds file->lock exclusive.
  int reopen(OpenFile* file, bool writable);
  // Commits and closes every handle of file; the caller holds file->lock
  // exclusive. Returns the errno of the first failure.
  int close_handles(OpenFile* file);

  CreateOptions options_;
  DirectoryTimes& directories_;
  std::map<std::pair<dev_t, ino_t>, std::shared_ptr<OpenFile>> files_;
};

}  // namespace revaro::mount

#endif
