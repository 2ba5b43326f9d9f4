/*
 * Adapts SQLite's C method table to the C++ DatabaseFile. SQLite calls through kMainFileMethods,
 * and the function there finds the connection's object behind the sqlite3_file and passes on its
 * arguments and result code. Calls that reach the object first take lock_calls() and keep what it
 * returns until they finish, except the memory barrier. Closing ends the object's life, so no
 * other method may follow it.
 */
#include "main_file.h"

#include "call_lock.h"

namespace revaro::sqlite {

namespace {

// Sector size reported to SQLite, that of its own unix VFS.
constexpr int kSectorSize = 4096;

// The cast holds because base is the first member of MainFile, so both share one address. The file
// pointer must still be set, which it is not after close_file().
DatabaseFile& of(sqlite3_file* file) {
  return *reinterpret_cast<MainFile*>(file)->file;
}

int close_file(sqlite3_file* file) {
  auto calls = lock_calls();
  auto* main = reinterpret_cast<MainFile*>(file);
  // The result is saved before the object goes, and the object is deleted even when close() fails,
  // so a failed close cannot be tried again.
  const int result = main->file->close();
  delete main->file;
  main->file = nullptr;
  return result;
}

int read_file(sqlite3_file* file, void* buffer, int amount,
              sqlite3_int64 offset) {
  auto calls = lock_calls();
  return of(file).read(buffer, amount, offset);
}

int write_file(sqlite3_file* file, const void* buffer, int amount,
               sqlite3_int64 offset) {
  auto calls = lock_calls();
  return of(file).write(buffer, amount, offset);
}

int truncate_file(sqlite3_file* file, sqlite3_int64 size) {
  auto calls = lock_calls();
  return of(file).truncate(size);
}

int sync_file(sqlite3_file* file, int flags) {
  auto calls = lock_calls();
  return of(file).sync(flags);
}

int file_size(sqlite3_file* file, sqlite3_int64* size) {
  auto calls = lock_calls();
  return of(file).file_size(size);
}

int lock_file(sqlite3_file* file, int level) {
  auto calls = lock_calls();
  return of(file).lock(level);
}

int unlock_file(sqlite3_file* file, int level) {
  auto calls = lock_calls();
  return of(file).unlock(level);
}

int check_reserved(sqlite3_file* file, int* reserved) {
  auto calls = lock_calls();
  return of(file).check_reserved(reserved);
}

int file_control(sqlite3_file* file, int op, void* argument) {
  auto calls = lock_calls();
  return of(file).file_control(op, argument);
}

int shm_map(sqlite3_file* file, int region, int size, int extend,
            void volatile** memory) {
  auto calls = lock_calls();
  return of(file).shm_map(region, size, extend, memory);
}

int shm_lock(sqlite3_file* file, int offset, int count, int flags) {
  auto calls = lock_calls();
  return of(file).shm_lock(offset, count, flags);
}

// A memory barrier of the default VFS's; no revaro call.
void shm_barrier(sqlite3_file* file) { of(file).shm_barrier(); }

int shm_unmap(sqlite3_file* file, int remove) {
  auto calls = lock_calls();
  return of(file).shm_unmap(remove);
}

int sector_size(sqlite3_file*) { return kSectorSize; }

// Zero promises SQLite nothing, such as atomic writes or safe appends, so it takes its full
// precautions when it commits.
int device_characteristics(sqlite3_file*) { return 0; }

}  // namespace

// Version 2: the shared-memory methods of WAL mode; no memory mapping.
const sqlite3_io_methods kMainFileMethods = {
    2,
    close_file,
    read_file,
    write_file,
    truncate_file,
    sync_file,
    file_size,
    lock_file,
    unlock_file,
    check_reserved,
    file_control,
    sector_size,
    device_characteristics,
    shm_map,
    shm_lock,
    shm_barrier,
    shm_unmap,
    nullptr,
    nullptr,
};

}  // namespace revaro::sqlite
