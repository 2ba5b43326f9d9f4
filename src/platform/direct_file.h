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

// How direct_open opens a file: read-only unless DIRECT_READ_WRITE;
// DIRECT_CREATE makes the file when it is missing, DIRECT_TRUNCATE empties
// it.
constexpr uint16_t DIRECT_READ_WRITE = 0x1;
constexpr uint16_t DIRECT_CREATE = 0x2;
constexpr uint16_t DIRECT_TRUNCATE = 0x4;
// DIRECT_REGULAR_ONLY refuses anything but a regular file, without waiting
// for the writer of a FIFO.
constexpr uint16_t DIRECT_REGULAR_ONLY = 0x8;

// Where direct_seek counts from.
constexpr int16_t DIRECT_FROM_START = 0;
constexpr int16_t DIRECT_FROM_POSITION = 1;
constexpr int16_t DIRECT_FROM_END = 2;

// Opens path as how says (close-on-exec), a created file getting the
// permission bits less the umask; the descriptor, or DIRECT_FAILED.
int32_t direct_open(const char* path, uint16_t how, uint16_t permission);

// Moves the descriptor's offset to offset from origin (DIRECT_FROM_*); the
// new offset, or -1 (also for an unknown origin).
int64_t direct_seek(int32_t fd, int64_t offset, int16_t origin);

// Reads up to count bytes; the number read (0 at the end), or -1.
int64_t direct_read(int32_t fd, void* buffer, uint32_t count);

// Writes up to count bytes; the number written, or -1.
int64_t direct_write(int32_t fd, const void* buffer, uint32_t count);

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

// Sets the file's size to length (0 or more), cutting or extending with
// zeros; 0, or -1.
int16_t direct_truncate(int32_t fd, int64_t length);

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
