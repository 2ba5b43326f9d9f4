// Direct file access beside the devices: descriptors of the operating
// system, for measuring, reserving, stamping and renaming whole files.
#ifndef REVARO_PLATFORM_DIRECT_FILE_H
#define REVARO_PLATFORM_DIRECT_FILE_H

#include <cstdint>

namespace revaro {

// The failure value of the calls that give a descriptor or a length.
constexpr int32_t DIRECT_FAILED = -1;

// Which file a name or descriptor reaches.
struct FILE_ID {
  uint64_t device;
  uint64_t inode;
};

// Opens path read-only; the descriptor, or DIRECT_FAILED.
int32_t direct_open_read(const char* path);

// Opens an existing path for reading and writing; the descriptor, or
// DIRECT_FAILED.
int32_t direct_open_write(const char* path);

// Creates path, which must not exist (not even as a link), readable and
// writable by its owner only; the descriptor, or DIRECT_FAILED with *exists
// telling whether the name was taken.
int32_t direct_reserve(const char* path, bool* exists);

// Closes the descriptor; 0, or -1 when the close failed.
int16_t direct_close(int32_t fd);

// The file's size in bytes, or -1.
int64_t direct_length(int32_t fd);

// Makes the file's data and attributes durable; 0, or -1.
int16_t direct_sync(int32_t fd);

// Makes the directory that holds path durable (a rename in it, say); 0, or
// -1.
int16_t direct_sync_directory(const char* path);

// The file of the descriptor, resp. of the name (links followed); 0, or -1.
int16_t direct_identity(int32_t fd, FILE_ID* id);
int16_t direct_path_identity(const char* path, FILE_ID* id);

// The file's permission bits (the low 12 bits of its mode), and replacing
// them; 0, or -1.
int16_t direct_permissions(int32_t fd, uint16_t* bits);
int16_t direct_set_permissions(int32_t fd, uint16_t bits);

// Renames from to to, replacing to in one step; 0, or -1 with both names
// as they were.
int16_t direct_rename(const char* from, const char* to);

// Removes the name; 0, or -1.
int16_t direct_remove(const char* path);

}  // namespace revaro

#endif
