// The device interface every layer speaks to the layer below it, and the
// plain device over the operating system's file calls.
#ifndef REVARO_BASE_DEVICE_H
#define REVARO_BASE_DEVICE_H

#include <cstdint>

namespace revaro {

// Open-mode bits.
constexpr uint16_t MODE_READ_ONLY = 0x0000;
constexpr uint16_t MODE_READ_WRITE = 0x0002;
constexpr uint16_t MODE_CREATE = 0x0100;
constexpr uint16_t MODE_TRUNCATE = 0x0200;
constexpr uint16_t MODE_UNTRANSLATED = 0x8000;

// Permission bits, used only when a file is created.
constexpr uint16_t PERM_WRITABLE = 0x0080;
constexpr uint16_t PERM_READABLE = 0x0100;

// The three combinations the library uses.
constexpr uint16_t MODE_CREATE_FILE =
    MODE_UNTRANSLATED | MODE_TRUNCATE | MODE_CREATE | MODE_READ_WRITE;
constexpr uint16_t MODE_OPEN_WRITE = MODE_UNTRANSLATED | MODE_READ_WRITE;
constexpr uint16_t MODE_OPEN_READ = MODE_UNTRANSLATED | MODE_READ_ONLY;
constexpr uint16_t PERM_CREATE_FILE = PERM_READABLE | PERM_WRITABLE;

// Seek origins of the device seek.
constexpr int16_t DEVICE_SEEK_SET = 0;
constexpr int16_t DEVICE_SEEK_CUR = 1;
constexpr int16_t DEVICE_SEEK_END = 2;

// Failure value of a device read or write (16-bit -1).
constexpr uint16_t DEVICE_IO_FAILED = 0xFFFF;

// File operations over signed 16-bit handles; -1 is never a handle.
struct DEVICE_OPS {
  // Opens path; returns a handle of 0 or more, or -1.
  int16_t (*open)(const char* path, uint16_t mode, uint16_t permission);
  // Closes the handle; 0 on success, non-zero on failure.
  int16_t (*close)(int16_t handle);
  // Moves to offset from origin (DEVICE_SEEK_*); the new position, or -1.
  int32_t (*seek)(int16_t handle, int32_t offset, int16_t origin);
  // The current position, or -1.
  int32_t (*tell)(int16_t handle);
  // Reads up to count bytes; the number read (0 at the end), or 0xFFFF.
  uint16_t (*read)(int16_t handle, void* buffer, uint16_t count);
  // Writes count bytes; the number written, or 0xFFFF.
  uint16_t (*write)(int16_t handle, const void* buffer, uint16_t count);
  // Makes written data durable; 0 on success. May be null: callers skip it.
  int16_t (*flush)(int16_t handle);
  // Sets the length to length (0 or more), dropping what lies past it or
  // extending with zeros; 0 on success. May be null: the device cannot.
  int16_t (*truncate)(int16_t handle, int32_t length) = nullptr;
  // Whether a layer above may read bytes of blocks it does not hold straight
  // into its caller's buffer: the device's reads change nothing and see
  // every write the device was given.
  bool reads_bypass = false;
  // Whether a layer above may write whole blocks it does not hold straight
  // from its caller's buffer: what the device holds after a flush does not
  // depend on the order or the moment of its writes.
  bool writes_bypass = false;
  // Reads first_count bytes into first and then up to second_count into
  // second, as one read of both counts would; the total read, or -1. May be
  // null: callers read each part.
  int32_t (*read_two)(int16_t handle, void* first, uint16_t first_count,
                      void* second, uint16_t second_count) = nullptr;
  // Writes first and then second back to back, as one write of both would;
  // the total, or -1. May be null: callers write each part.
  int32_t (*write_two)(int16_t handle, const void* first, uint16_t first_count,
                       const void* second, uint16_t second_count) = nullptr;
  // Wide operations, for positions past 2^31 - 1 and counts past 65,535.
  // Each may be null: the device then reaches no further than the calls
  // above. A layer offers them only where the device below it does.
  // Moves to offset from origin (DEVICE_SEEK_*); the new position, or -1.
  int64_t (*seek_wide)(int16_t handle, int64_t offset, int16_t origin) =
      nullptr;
  // Reads up to count bytes; the number read (0 at the end), or -1.
  int64_t (*read_wide)(int16_t handle, void* buffer, uint32_t count) = nullptr;
  // Writes count bytes; the number written, or -1.
  int64_t (*write_wide)(int16_t handle, const void* buffer, uint32_t count) =
      nullptr;
  // Sets the length to length (0 or more); 0 on success.
  int16_t (*truncate_wide)(int16_t handle, int64_t length) = nullptr;
  // What a layer above may ask of a device that keeps its writes until a
  // flush. Each may be null: the device does not offer it, and the layer
  // does without (see each).
  // Savepoint of one operation: after savepoint_begin, savepoint_end with
  // rollback true puts every byte and the length back as they were at the
  // begin, with false keeps them. 0, or -1 when it could not be kept (for
  // begin: no savepoint; for end: the bytes could not be put back). Without
  // them a failed operation leaves what it wrote until the next flush.
  int16_t (*savepoint_begin)(int16_t handle) = nullptr;
  int16_t (*savepoint_end)(int16_t handle, bool rollback) = nullptr;
  // How far past the end a write may start; a write further out is
  // refused. Without it the device takes writes anywhere.
  void (*set_gap_limit)(int16_t handle, int64_t bytes) = nullptr;
  // A count that changes whenever what a read of the handle gives may have
  // changed (a write, a cut, a rollback); 0 when the handle is not open.
  uint64_t (*changes)(int16_t handle) = nullptr;
  // The descriptor from which read_shared, on any thread, reads the bytes
  // [start, end) as the handle's own read gives them now; -1 when that
  // cannot be had. Without both, nothing reads beside the handle.
  int32_t (*shared_fd)(int16_t handle, int64_t start, int64_t end) = nullptr;
  // A positioned read of a descriptor shared_fd gave, touching nothing of
  // the library: the count read, or -1.
  int32_t (*read_shared)(int32_t fd, void* buffer, uint32_t count,
                         int64_t offset) = nullptr;
  // For a read-only handle beside writers: brings it to the file's latest
  // commit, as the FOLLOW_* bits of how ask, and gives the file's commit
  // count: even while the file holds a commit whole, odd while a
  // transaction changes it, growing with each; 0 for a handle that does not
  // follow, -1 after a reported failure. With word not null, *word gets
  // the place of the count in memory (or null), which a layer may load in
  // place of the call while the count stays what the call gave. May be
  // null: the device never changes under its handles.
  int64_t (*follow)(int16_t handle, uint16_t how, const uint64_t** word) =
      nullptr;
};

// What DEVICE_OPS::follow is asked: what was read since the count was last
// given may mix two commits, and is forgotten (STALE); commits wait from
// now on (HOLD); only the count is wanted
// (LOOK). A hold, and the one a read-only open takes for its length, ends
// at the next LOOK or at the close.
constexpr uint16_t FOLLOW_STALE = 0x1;
constexpr uint16_t FOLLOW_HOLD = 0x2;
constexpr uint16_t FOLLOW_LOOK = 0x4;

// open(2) of path with the mapped mode bits (close-on-exec) and permission
// bits (readable 0444, writable 0222, less the umask); the descriptor, or -1
// also for anything but a regular file (a FIFO or a directory), which is
// refused without waiting for a writer.
int16_t plain_open(const char* path, uint16_t mode, uint16_t permission);

// close(2); its result.
int16_t plain_close(int16_t handle);

// lseek(2); the new position, or -1 also when it does not fit 32 bits.
int32_t plain_seek(int16_t handle, int32_t offset, int16_t origin);

// The current position (a seek by 0 from the current position).
int32_t plain_tell(int16_t handle);

// read(2) of count bytes; the count read (0 at the end) or 0xFFFF.
uint16_t plain_read(int16_t handle, void* buffer, uint16_t count);

// write(2) of count bytes; the count written or 0xFFFF.
uint16_t plain_write(int16_t handle, const void* buffer, uint16_t count);

// ftruncate(2) to length; 0, or -1 on failure.
int16_t plain_truncate(int16_t handle, int32_t length);

// The wide forms of the three above and of plain_truncate.
int64_t plain_seek_wide(int16_t handle, int64_t offset, int16_t origin);
int64_t plain_read_wide(int16_t handle, void* buffer, uint32_t count);
int64_t plain_write_wide(int16_t handle, const void* buffer, uint32_t count);
int16_t plain_truncate_wide(int16_t handle, int64_t length);

// The plain device: the operations above and no flush.
extern const DEVICE_OPS PLAIN_DEVICE;

}  // namespace revaro

#endif
