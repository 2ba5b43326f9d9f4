// The library handles of the files open through the mount: one handle per
// file, shared by every descriptor open on it and closed at the last
// release.
#ifndef REVARO_MOUNT_OPEN_FILES_H
#define REVARO_MOUNT_OPEN_FILES_H

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <revaro/revaro.h>

namespace revaro::mount {

// How new files are created.
struct CreateOptions {
  bool compressed = true;
  bool checksums = true;  // new compressed files carry block checksums
  int32_t block_size = REVARO_DEFAULT_FILE_BLOCK_SIZE;
  int32_t cache_kb = REVARO_DEFAULT_CACHE_KB;
};

// One file open through the mount, whatever the number of descriptors.
struct OpenFile {
  OpenFile() = default;
  ~OpenFile();
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  int16_t handle = -1;
  bool writable = false;
  std::string path;  // where the file lies in the source tree now
  dev_t device = 0;
  ino_t inode = 0;
  int fd = -1;  // the file itself (O_PATH): its status whatever its names
  int references = 0;
  // Removed while open: the name the file system library shows it under
  // until the last release, and whether path is then a name of the mount's
  // own (outside what the mount shows), removed at the last release.
  std::string hidden;
  bool stashed = false;
  // Times set while the file was open for writing, to be set again after
  // the last close wrote its changes, unless it was written after them.
  bool times_pending = false;
  struct timespec times[2] = {};
};

// One open descriptor: the file it is on and its own flags.
struct Descriptor {
  OpenFile* file = nullptr;
  bool append = false;
};

// The table of open files, keyed by the source file's identity, so a file
// reached by two names or renamed while open keeps one handle. Not locked:
// the caller holds the file system's lock around every call.
class OpenFiles {
 public:
  explicit OpenFiles(CreateOptions options) : options_(options) {}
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

  // Drops one reference; the last one commits and closes the handle.
  // Returns the errno of a failed close, else 0.
  int release(OpenFile* file);

  // Commits and closes the file's handle, keeping its place in the table,
  // before its name changes in the source tree (nothing of the library's is
  // then left beside the old name); returns the errno of a failure.
  int detach(OpenFile* file);

  // Opens a detached file again at path, as writable as it was.
  int attach(OpenFile* file, const std::string& path);

  // Commits and closes every handle; returns the first errno of a failure.
  int close_all();

  const CreateOptions& options() const { return options_; }

 private:
  int reopen(OpenFile* file, bool writable);

  CreateOptions options_;
  std::map<std::pair<dev_t, ino_t>, std::unique_ptr<OpenFile>> files_;
};

}  // namespace revaro::mount

#endif
