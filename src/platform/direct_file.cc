/*
 * Wraps the system's file calls in functions that give a plain result or -1. A failing call passed
 * through noted leaves its errno as the thread's cause, and calls repeated after a signal go
 * through retrying first, so an interruption that is overcome is not recorded. Every open here
 * goes through one helper that adds close-on-exec. The caller owns a descriptor it is given until
 * it closes it.
 */
#include "platform/direct_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/failure_cause.h"
#include "platform/retrying.h"
#include "revaro/revaro.h"

namespace revaro {

namespace {

constexpr mode_t RESERVED_PERMISSIONS = 0600;
// The nine access bits plus set-user-ID, set-group-ID and sticky. They mask off the file type, so
// a regular file's mode 0100644 gives 0644.
constexpr mode_t PERMISSION_BITS = 07777;
// Longest directory name direct_sync_directory handles.
constexpr size_t DIRECTORY_NAME_SIZE = 4096;

// A system call's result, its failure (a negative result) noted as the
// thread's cause.
template <typename T>
T noted(T result) {
  // Must follow the system call directly, since another call in between could change errno.
  if (result < 0) cause_note_errno();
  return result;
}

int32_t open_retrying(const char* path, int flags, mode_t permission) {
  const int fd = noted(
      retrying([&] { return ::open(path, flags | O_CLOEXEC, permission); }));
  return fd < 0 ? DIRECT_FAILED : fd;
}

// Keeps fd only when it is a regular file, and makes it blocking again; a
// directory is noted as EISDIR, anything else not regular by its reason.
bool regular_and_blocking(int32_t fd) {
  struct stat st;
  if (noted(::fstat(fd, &st)) != 0) return false;
  if (S_ISDIR(st.st_mode)) {
    cause_note(EISDIR, REVARO_REASON_NONE);
    return false;
  }
  // No system call failed here, so the error number is 0 and the reason alone tells what is wrong.
  if (!S_ISREG(st.st_mode)) {
    cause_note(0, REVARO_REASON_NOT_REGULAR);
    return false;
  }
  // The flags are read first because F_SETFL replaces the whole set: O_APPEND, for one, would be
  // lost if only the cleared bit were considered.
  const int flags = noted(::fcntl(fd, F_GETFL));
  return flags != -1 && noted(::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK)) == 0;
}

}  // namespace

int32_t direct_open(const char* path, uint16_t how, uint16_t permission) {
  int flags = (how & DIRECT_READ_WRITE) != 0 ? O_RDWR : O_RDONLY;
  if ((how & DIRECT_CREATE) != 0) flags |= O_CREAT;
  if ((how & DIRECT_TRUNCATE) != 0) flags |= O_TRUNC;
  const bool regular_only = (how & DIRECT_REGULAR_ONLY) != 0;
  // Without blocking: a FIFO without a writer would hold open(2) forever.
  if (regular_only) flags |= O_NONBLOCK;
  // Only the nine access bits pass, so 04755 creates the file with at most 0755.
  const int32_t fd =
      open_retrying(path, flags, static_cast<mode_t>(permission & 0777));
  // The plain close notes nothing, so the cause still tells why the file was refused.
  if (fd != DIRECT_FAILED && regular_only && !regular_and_blocking(fd)) {
    ::close(fd);
    return DIRECT_FAILED;
  }
  return fd;
}

int64_t direct_seek(int32_t fd, int64_t offset, int16_t origin) {
  int whence;
  switch (origin) {
    case DIRECT_FROM_START: whence = SEEK_SET; break;
    case DIRECT_FROM_POSITION: whence = SEEK_CUR; break;
    case DIRECT_FROM_END: whence = SEEK_END; break;
    default: return -1;
  }
  const off_t position = noted(::lseek(fd, static_cast<off_t>(offset), whence));
  return position < 0 ? -1 : static_cast<int64_t>(position);
}

int64_t direct_read(int32_t fd, void* buffer, uint32_t count) {
  // One transfer, which may be shorter than count before the end of the file; a caller needing all
  // the bytes must call again for the rest.
  const ssize_t got = noted(retrying([&] { return ::read(fd, buffer, count); }));
  return got < 0 ? -1 : static_cast<int64_t>(got);
}

int64_t direct_write(int32_t fd, const void* buffer, uint32_t count) {
  const ssize_t put = noted(retrying([&] { return ::write(fd, buffer, count); }));
  return put < 0 ? -1 : static_cast<int64_t>(put);
}

int32_t direct_open_read(const char* path) {
  return open_retrying(path, O_RDONLY, 0);
}

int32_t direct_open_write(const char* path) {
  return open_retrying(path, O_RDWR, 0);
}

int32_t direct_reserve(const char* path, bool* exists) {
  // O_EXCL makes the test for the name and the creation one step, so two callers cannot both get
  // it. errno means something only after a failure, hence the check of fd first.
  const int32_t fd =
      open_retrying(path, O_RDWR | O_CREAT | O_EXCL, RESERVED_PERMISSIONS);
  *exists = fd == DIRECT_FAILED && errno == EEXIST;
  return fd;
}

// Not retried: Linux frees the descriptor even when close is interrupted, and a second close could
// hit a file another thread has just opened under that number.
int16_t direct_close(int32_t fd) { return noted(::close(fd)) == 0 ? 0 : -1; }

int64_t direct_length(int32_t fd) {
  struct stat st;
  if (noted(::fstat(fd, &st)) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

int16_t direct_truncate(int32_t fd, int64_t length) {
  if (length < 0) return -1;
  return noted(retrying([&] { return ::ftruncate(fd, length); })) == 0 ? 0 : -1;
}

int16_t direct_sync(int32_t fd) {
  return noted(retrying([&] { return ::fsync(fd); })) == 0 ? 0 : -1;
}

// Cuts path at its last slash: "data/a.db" gives "data", "a.db" gives "." and "/a.db" gives "/",
// where a plain cut would leave an empty name.
int16_t direct_sync_directory(const char* path) {
  char directory[DIRECTORY_NAME_SIZE];
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) {
    std::strcpy(directory, ".");
  } else if (slash == path) {
    std::strcpy(directory, "/");
  } else {
    const size_t n = static_cast<size_t>(slash - path);
    // The terminator needs a byte too, so 4095 is the longest name that fits.
    if (n >= sizeof directory) return -1;
    std::memcpy(directory, path, n);
    directory[n] = '\0';
  }
  const int32_t fd = open_retrying(directory, O_RDONLY | O_DIRECTORY, 0);
  if (fd == DIRECT_FAILED) return -1;
  // The descriptor is closed even when the sync failed, and either failure fails the call.
  const int16_t synced = direct_sync(fd);
  const int16_t closed = direct_close(fd);
  return synced == 0 && closed == 0 ? 0 : -1;
}

int16_t direct_identity(int32_t fd, FILE_ID* id) {
  struct stat st;
  if (noted(::fstat(fd, &st)) != 0) return -1;
  *id = FILE_ID{static_cast<uint64_t>(st.st_dev),
                static_cast<uint64_t>(st.st_ino)};
  return 0;
}

int16_t direct_path_identity(const char* path, FILE_ID* id) {
  struct stat st;
  if (::stat(path, &st) != 0) return -1;
  *id = FILE_ID{static_cast<uint64_t>(st.st_dev),
                static_cast<uint64_t>(st.st_ino)};
  return 0;
}

int16_t direct_permissions(int32_t fd, uint16_t* bits) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return -1;
  *bits = static_cast<uint16_t>(st.st_mode & PERMISSION_BITS);
  return 0;
}

int16_t direct_set_permissions(int32_t fd, uint16_t bits) {
  return noted(::fchmod(fd, static_cast<mode_t>(bits & PERMISSION_BITS))) == 0
             ? 0
             : -1;
}

int16_t direct_rename(const char* from, const char* to) {
  // The new name is sure to survive a crash only after direct_sync_directory on its directory.
  return noted(std::rename(from, to)) == 0 ? 0 : -1;
}

int16_t direct_remove(const char* path) {
  // Only the name goes; descriptors already open keep reaching the file's bytes.
  return noted(::unlink(path)) == 0 ? 0 : -1;
}

}  // namespace revaro
