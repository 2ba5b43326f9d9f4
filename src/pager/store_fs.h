// The file calls beneath the pager: positioned transfers, sizes, syncs,
// removal, identity and locks over 32-bit descriptors. The system's table is
// the default; tests install a recording, failing one in memory.
#ifndef REVARO_PAGER_STORE_FS_H
#define REVARO_PAGER_STORE_FS_H

#include <cstdint>

#include "platform/direct_file.h"

namespace revaro {

struct STORE_FS {
  // Opens path with device mode and permission bits (MODE_*, PERM_*); a
  // descriptor of 0 or more, or -1.
  int32_t (*open)(const char* path, uint16_t mode, uint16_t permission);
  // Closes fd; 0, or -1.
  int16_t (*close)(int32_t fd);
  // The file's size, or -1.
  int64_t (*size)(int32_t fd);
  // Reads up to count bytes at offset; the count read (short only at the
  // end), or -1.
  int32_t (*read_at)(int32_t fd, void* buffer, uint32_t count,
                     int64_t offset);
  // Writes count bytes at offset; count, or -1.
  int32_t (*write_at)(int32_t fd, const void* buffer, uint32_t count,
                      int64_t offset);
  // Sets the size; 0, or -1.
  int16_t (*truncate)(int32_t fd, int64_t length);
  // Makes the file durable; 0, or -1.
  int16_t (*sync)(int32_t fd);
  // Makes the directory holding path durable; 0, or -1.
  int16_t (*sync_directory)(const char* path);
  // Removes path; 0, or -1.
  int16_t (*remove)(const char* path);
  // 1 when path names a file, 0 when it names nothing, -1 when unknown.
  int16_t (*exists)(const char* path);
  // The file behind fd; 0, or -1.
  int16_t (*identity)(int32_t fd, FILE_ID* id);
  // file_lock and file_lock_taken (platform/file_lock.h).
  int16_t (*lock)(int32_t fd, int64_t offset, int16_t kind);
  int16_t (*lock_taken)(int32_t fd, int64_t offset, int16_t kind);
  // file_read_two and file_write_two (platform/positioned_io.h). May be
  // null: a read_at or write_at of each part serves.
  int32_t (*read_two)(int32_t fd, void* first, uint32_t first_count,
                      void* second, uint32_t second_count,
                      int64_t offset) = nullptr;
  int32_t (*write_two)(int32_t fd, const void* first, uint32_t first_count,
                       const void* second, uint32_t second_count,
                       int64_t offset) = nullptr;
};

// The operating system's calls.
extern const STORE_FS SYSTEM_STORE_FS;

// The table pager opens use from now on (the system's at first).
const STORE_FS* store_fs();

// Replaces it; null restores the system's.
void set_store_fs(const STORE_FS* fs);

}  // namespace revaro

#endif
