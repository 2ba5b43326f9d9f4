#include "size_cache.h"

#include <revaro/revaro.h>

namespace revaro::mount {

namespace {

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The logical length of the compressed file at path, read through a
// handle of its own: for a length past what ZKW_EXISTS gives in 32 bits.
// -1 when it cannot be opened.
int64_t wide_length(const std::string& path) {
  int16_t handle = -1;
  if (revaro_open(&handle, path.c_str(), nullptr) != ZKW_OK) return -1;
  int64_t length = -1;
  if (revaro_length64(handle, &length) != ZKW_OK) length = -1;
  ZKW_CLOSE(handle);
  return length;
}

}  // namespace

int64_t SizeCache::logical_size(const std::string& path,
                                const struct stat& st) {
  auto it = entries_.find(path);
  if (it != entries_.end()) {
    const Entry& e = it->second;
    if (e.inode == st.st_ino && e.size == st.st_size &&
        same_time(e.modified, st.st_mtim) && same_time(e.changed, st.st_ctim)) {
      return e.logical;
    }
  }
  int16_t kind = ZKW_KIND_MISSING;
  int32_t logical = 0;
  int32_t physical = 0;
  ZKW_EXISTS(path.c_str(), &kind, &logical, &physical);
  int64_t size = st.st_size;
  if (kind > ZKW_KIND_PLAIN) {
    // Of either compressed format (a version), however long.
    size = logical >= 0 ? logical : wide_length(path);
    if (size < 0) size = st.st_size;
  }
  if (entries_.size() >= CAPACITY) entries_.clear();
  entries_[path] = Entry{st.st_ino, st.st_size, st.st_mtim, st.st_ctim, size};
  return size;
}

}  // namespace revaro::mount
