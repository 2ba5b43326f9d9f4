// One open revaro handle with transfers of any length at any offset, through
// the library's 64-bit calls. Closed, and so committed, when it goes out of
// scope.
#ifndef REVARO_SQLITE_REVARO_HANDLE_H
#define REVARO_SQLITE_REVARO_HANDLE_H

#include <cstdint>
#include <span>

#include "revaro/revaro.h"

namespace revaro::sqlite {

class RevaroHandle {
 public:
  RevaroHandle() = default;
  ~RevaroHandle() { close(); }
  RevaroHandle(const RevaroHandle&) = delete;
  RevaroHandle& operator=(const RevaroHandle&) = delete;

  // Opens path with revaro_open's options; a handle already open is closed
  // first. Writable when the options ask for ZKW_FLAG_CREATE or _WRITE.
  ZKW_STATUS open(const char* path, const REVARO_OPTIONS& options);

  // Commits and closes; ZKW_OK when nothing was open.
  ZKW_STATUS close();

  bool is_open() const { return handle_ >= 0; }
  bool writable() const { return handle_ >= 0 && writable_; }

  // Reads up to out.size() bytes at offset (within the capacity), stopping
  // at the logical length; stores the count read in *done.
  ZKW_STATUS read(std::span<std::byte> out, int64_t offset, int64_t* done);

  // Writes all of in at offset (which with in.size() stays within the
  // capacity).
  ZKW_STATUS write(std::span<const std::byte> in, int64_t offset);

  ZKW_STATUS length(int64_t* length);
  // The largest logical length the file can reach (revaro_capacity64).
  ZKW_STATUS capacity(int64_t* capacity);
  ZKW_STATUS flush();
  ZKW_STATUS truncate(int64_t length);

 private:
  int16_t handle_ = -1;
  bool writable_ = false;
};

}  // namespace revaro::sqlite

#endif
