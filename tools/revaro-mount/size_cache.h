// Logical lengths of the files under the source tree, remembered per file
// for as long as the file on disk does not change, so a listing of a large
// directory examines each file once.
#ifndef REVARO_MOUNT_SIZE_CACHE_H
#define REVARO_MOUNT_SIZE_CACHE_H

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace revaro::mount {

class SizeCache {
 public:
  // Files remembered at most; the cache starts afresh beyond that.
  static constexpr size_t CAPACITY = 100000;

  // The logical length of the regular file at path whose status is st:
  // remembered, or read from the file when it changed since (or was never
  // seen). A file the library cannot classify keeps its size on disk.
  int64_t logical_size(const std::string& path, const struct stat& st);

  // Forgets path (after it was written, truncated, renamed or removed).
  void forget(const std::string& path) { entries_.erase(path); }

 private:
  struct Entry {
    ino_t inode;
    off_t size;
    struct timespec modified;
    struct timespec changed;
    int64_t logical;
  };
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace revaro::mount

#endif
