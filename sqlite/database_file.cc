#include "database_file.h"

#include <errno.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <span>

#include "call_lock.h"
#include "host_api.h"

namespace revaro::sqlite {

namespace {

// The revaro cache block: SQLite's page size by default, at most the
// library's largest, and never more than the cache holds.
int32_t cache_block_for(const OpenOptions& options) {
  const int32_t fits =
      std::min({options.block_size, int32_t{ZKW_MAX_BLOCK_SIZE},
                options.cache_kb * 1024});
  int32_t block = ZKW_MIN_BLOCK_SIZE;
  while (block * 2 <= fits) block *= 2;
  return block;
}

// Among the WAL index's locks: SQLite's checkpoint lock, and the read lock
// a checkpoint holds while it copies pages into the file, which it gives
// up once it has published them (and before a RESTART or TRUNCATE
// checkpoint waits for the readers, which may be waiting for the gate).
constexpr int kCheckpointLock = 1;
constexpr int kCopyingLock = 3;

// The library's journal of a file: its path with the suffix, for a name of
// at most kLongestSimpleName bytes (docs/format.md).
constexpr const char* kJournalSuffix = ".rvj";
constexpr size_t kLongestSimpleName = 251;

bool same(const char* a, const char* b) {
  return a != nullptr && strcasecmp(a, b) == 0;
}

// Whether a value of PRAGMA synchronous turns syncing off, as SQLite reads
// it.
bool sync_off(const char* value) {
  return same(value, "off") || same(value, "no") || same(value, "false") ||
         same(value, "0");
}

}  // namespace

DatabaseFile::~DatabaseFile() { close(); }

int DatabaseFile::open(const char* path, int flags, const OpenOptions& options,
                       sqlite3_vfs* base, int* out_flags) {
  path_ = path;
  name_ = path;
  const size_t slash = path_.rfind('/');
  if (path_.size() - (slash == std::string::npos ? 0 : slash + 1) <=
      kLongestSimpleName) {
    journal_ = path_ + kJournalSuffix;
  }
  base_ = base;
  options_ = options;
  const bool writable = (flags & SQLITE_OPEN_READWRITE) != 0;
  bool created = false;
  int error = locks_.open(path, writable, (flags & SQLITE_OPEN_CREATE) != 0,
                          &created);
  if (writable && (error == EACCES || error == EROFS)) {
    error = locks_.open(path, false, false, &created);
    flags = (flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) |
            SQLITE_OPEN_READONLY;
  }
  if (error != 0) return SQLITE_CANTOPEN;
  read_only_ = (flags & SQLITE_OPEN_READWRITE) == 0;
  if (created) {
    // A new database is an empty revaro file of the kind asked for, made
    // under the exclusive lock so that no other connection classifies it
    // half made.
    locks_.lock(SQLITE_LOCK_SHARED);
    locks_.lock(SQLITE_LOCK_EXCLUSIVE);
    const ZKW_STATUS status =
        handle_.open(path, handle_options(ZKW_FLAG_CREATE | ZKW_FLAG_DURABLE));
    const bool made = status == ZKW_OK && handle_.close() == ZKW_OK;
    if (!made) unlink(path);
    locks_.unlock(SQLITE_LOCK_NONE);
    if (!made) return SQLITE_CANTOPEN;
    classified_ = true;
    plain_ = !options.compressed;
  }
  if (out_flags != nullptr) *out_flags = flags;
  return SQLITE_OK;
}

int DatabaseFile::classify() {
  int16_t kind = ZKW_KIND_MISSING;
  ZKW_EXISTS(path_.c_str(), &kind, nullptr, nullptr);
  if (kind != ZKW_KIND_PLAIN && kind != ZKW_LIBRARY_VERSION &&
      kind != REVARO_KIND_FORMAT2) {
    return SQLITE_NOTADB;
  }
  classified_ = true;
  plain_ = kind == ZKW_KIND_PLAIN;
  return SQLITE_OK;
}

int DatabaseFile::close() {
  const ZKW_STATUS status = handle_.close();
  locks_.set_gate(Gate::kOpen);
  shm_unmap(0);
  locks_.unlock(SQLITE_LOCK_NONE);
  return status == ZKW_OK ? SQLITE_OK : SQLITE_IOERR_CLOSE;
}

REVARO_OPTIONS DatabaseFile::handle_options(uint32_t flags) const {
  REVARO_OPTIONS options;
  revaro_options_init(&options);
  options.flags = flags | (options_.checksums ? 0u : REVARO_FLAG_NO_CHECKSUMS) |
                  (options_.format2 ? REVARO_FLAG_FORMAT2 : 0u);
  options.compression = options_.compressed ? ZKW_COMPRESSED : ZKW_PLAIN;
  options.cache_kb = options_.cache_kb;
  options.cache_block_size = cache_block_for(options_);
  options.file_block_size = options_.block_size;
  if (options_.format2) {
    options.codec = options_.codec;
    options.level = options_.level;
  }
  return options;
}

ZKW_STATUS DatabaseFile::ensure_open(bool writable) {
  if (handle_.is_open() && (!writable || handle_.writable())) return ZKW_OK;
  if (writable && read_only_) return ZKW_E_PARAM;
  const uint32_t flags =
      writable ? ZKW_FLAG_WRITE | (durable_ ? ZKW_FLAG_DURABLE : 0) : 0;
  header_known_ = false;
  ZKW_STATUS status = handle_.open(path_.c_str(), handle_options(flags));
  handle_durable_ = durable_;
  int64_t capacity = 0;
  if (status == ZKW_OK) status = handle_.capacity(&capacity);
  if (status != ZKW_OK) {
    handle_.close();
    return status;
  }
  largest_ = capacity;
  return ZKW_OK;
}

int DatabaseFile::read(void* buffer, int amount, sqlite3_int64 offset) {
  std::span<std::byte> out(static_cast<std::byte*>(buffer),
                           static_cast<size_t>(amount));
  int64_t done = 0;
  // SQLite reads the header once without a lock; a lock of the read's own
  // keeps a writer from changing the file under it. When a writer holds
  // the file, the read finds nothing, as SQLite allows: it reads the header
  // again under its lock.
  const bool unlocked = locks_.level() == SQLITE_LOCK_NONE;
  if (!unlocked || lock(SQLITE_LOCK_SHARED) == SQLITE_OK) {
    ZKW_STATUS status = ZKW_E_READ;
    if (header_known_ && !handle_.is_open() &&
        offset + amount <= kHeaderBytes) {
      done = std::clamp<int64_t>(header_length_ - offset, 0, amount);
      std::memcpy(out.data(), header_.data() + offset,
                  static_cast<size_t>(done));
      status = ZKW_OK;
    } else if (begin_read() == SQLITE_OK) {
      status = ensure_open(false);
      // Nothing lies past the capacity: a read there finds the end at once.
      if (status == ZKW_OK && offset < largest_) {
        status = handle_.read(out, offset, &done);
      }
      end_read();
    }
    if (unlocked) unlock(SQLITE_LOCK_NONE);
    if (status != ZKW_OK) return SQLITE_IOERR_READ;
  }
  if (done == amount) return SQLITE_OK;
  std::memset(out.data() + done, 0, out.size() - static_cast<size_t>(done));
  return SQLITE_IOERR_SHORT_READ;
}

int DatabaseFile::write(const void* buffer, int amount, sqlite3_int64 offset) {
  if (begin_write() != SQLITE_OK) return SQLITE_IOERR_WRITE;
  if (offset < 0 || offset + amount > largest_) return SQLITE_FULL;
  const std::span<const std::byte> in(static_cast<const std::byte*>(buffer),
                                      static_cast<size_t>(amount));
  return handle_.write(in, offset) == ZKW_OK
             ? SQLITE_OK
             : SQLITE_IOERR_WRITE;
}

int DatabaseFile::truncate(sqlite3_int64 size) {
  if (begin_write() != SQLITE_OK) return SQLITE_IOERR_TRUNCATE;
  if (size < 0 || size > largest_) return SQLITE_FULL;
  ZKW_STATUS status = handle_.truncate(size);
  // A checkpoint cuts the file last, and SQLite may count on the cut once
  // the checkpoint is done, synced or not.
  if (status == ZKW_OK && wal()) status = handle_.flush();
  return status == ZKW_OK ? SQLITE_OK : SQLITE_IOERR_TRUNCATE;
}

int DatabaseFile::sync(int) {
  // Whatever SQLite asks for (NORMAL or FULL), a commit of the handle, made
  // durable by how the handle was opened; one with nothing new to commit
  // does nothing.
  if (!handle_.writable()) return SQLITE_OK;
  return handle_.flush() == ZKW_OK ? SQLITE_OK : SQLITE_IOERR_FSYNC;
}

int DatabaseFile::file_size(sqlite3_int64* size) {
  const bool unlocked = locks_.level() == SQLITE_LOCK_NONE;
  if (unlocked) {
    const int locked = lock(SQLITE_LOCK_SHARED);
    if (locked != SQLITE_OK) return locked;
  }
  int64_t length = header_length_;
  bool measured = header_known_ && !handle_.is_open();
  if (!measured && begin_read() == SQLITE_OK) {
    measured =
        ensure_open(false) == ZKW_OK && handle_.length(&length) == ZKW_OK;
    end_read();
  }
  if (unlocked) unlock(SQLITE_LOCK_NONE);
  if (!measured) return SQLITE_IOERR_FSTAT;
  *size = length;
  return SQLITE_OK;
}

int DatabaseFile::lock(int level) {
  const int before = locks_.level();
  const int result = locks_.lock(level);
  if (result != SQLITE_OK) return result;
  if (before == SQLITE_LOCK_NONE) {
    // Another connection may have written since this one last looked.
    if (may_have_changed()) {
      handle_.close();
      header_known_ = false;
    } else if (handle_.writable() && !keeps_writer()) {
      handle_.close();
    }
    const int known = classified_ ? SQLITE_OK : classify();
    if (known != SQLITE_OK) {
      locks_.unlock(SQLITE_LOCK_NONE);
      return known;
    }
  }
  if (level >= SQLITE_LOCK_RESERVED && !read_only_ && !handle_.writable()) {
    const ZKW_STATUS status = ensure_open(true);
    if (status != ZKW_OK) {
      locks_.unlock(SQLITE_LOCK_SHARED);
      // A writer outside SQLite's locks holds the file.
      return status == ZKW_E_OPEN ? SQLITE_BUSY : SQLITE_IOERR_LOCK;
    }
  }
  return SQLITE_OK;
}

int DatabaseFile::unlock(int level) {
  int result = SQLITE_OK;
  if (level < SQLITE_LOCK_RESERVED && locks_.level() >= SQLITE_LOCK_RESERVED &&
      handle_.writable()) {
    // The writing handle commits while the lock still keeps others out.
    const bool keep = keeps_writer();
    ZKW_STATUS status = handle_.flush();
    if (status == ZKW_OK && !keep) {
      // What the next transaction reads first, kept from the handle; not
      // in WAL mode, where another connection's checkpoint may write next.
      int64_t read = 0;
      header_known_ = !wal() && handle_.length(&header_length_) == ZKW_OK &&
                      handle_.read(header_, 0, &read) == ZKW_OK;
      status = handle_.close();
    }
    if (status != ZKW_OK) {
      handle_.close();
      header_known_ = false;
      result = SQLITE_IOERR_UNLOCK;
    } else {
      // The file as this commit left it, so that the next look does not
      // take the connection's own commit for another's.
      may_have_changed();
    }
  }
  const int unlocked = locks_.unlock(level);
  return result != SQLITE_OK ? result : unlocked;
}

int DatabaseFile::check_reserved(int* reserved) {
  return locks_.check_reserved(reserved);
}

int DatabaseFile::pragma(char** arguments) {
  const char* name = arguments[1];
  const char* value = arguments[2];
  if (same(name, "synchronous") && value != nullptr) {
    // Applies from the next write transaction on.
    durable_ = !sync_off(value);
  }
  return SQLITE_NOTFOUND;
}

int DatabaseFile::file_control(int op, void* argument) {
  switch (op) {
    case SQLITE_FCNTL_LOCKSTATE:
      *static_cast<int*>(argument) = locks_.level();
      return SQLITE_OK;
    case SQLITE_FCNTL_VFSNAME:
      *static_cast<char**>(argument) = host().mprintf("revaro");
      return SQLITE_OK;
    case SQLITE_FCNTL_PRAGMA:
      return pragma(static_cast<char**>(argument));
    case SQLITE_FCNTL_SYNC:
      // Sent at every commit, also when synchronous=OFF leaves out the
      // sync itself: the transaction becomes a revaro commit here, before
      // SQLite lets its journal go, whether or not it ever unlocks.
      return sync(0);
    case SQLITE_FCNTL_CKPT_DONE:
      // A checkpoint has copied its pages; SQLite may count on them, and
      // overwrite the WAL that holds them, as soon as it returns.
      if (!handle_.writable()) return SQLITE_OK;
      return handle_.flush() == ZKW_OK ? SQLITE_OK : SQLITE_IOERR_FSYNC;
    default:
      return SQLITE_NOTFOUND;
  }
}

bool DatabaseFile::may_have_changed() {
  Marks marks = Marks::kNone;
  if (classified_ && wal()) {
    // Checkpoints of the default VFS may write a plain file too, unmarked.
    marks = plain_ ? Marks::kNone : Marks::kCheckpointed;
  } else if (classified_) {
    marks = plain_ ? Marks::kPlain : Marks::kCompressed;
  }
  return !seen_.still(locks_.fd(), marks, journal_);
}

bool DatabaseFile::keeps_writer() const {
  return plain_ && !wal() && handle_durable_ == durable_;
}

int DatabaseFile::begin_read() {
  if (!wal() || locks_.gate() != Gate::kOpen ||
      locks_.level() >= SQLITE_LOCK_RESERVED) {
    return SQLITE_OK;
  }
  const int gated =
      outside_calls([this] { return locks_.set_gate(Gate::kReading); });
  if (gated != SQLITE_OK) return gated;
  // A checkpoint may have rewritten the file since the handle last read it.
  if (may_have_changed()) handle_.close();
  return SQLITE_OK;
}

void DatabaseFile::end_read() {
  if (locks_.gate() == Gate::kReading) locks_.set_gate(Gate::kOpen);
}

int DatabaseFile::begin_write() {
  if (wal() && locks_.level() < SQLITE_LOCK_RESERVED &&
      locks_.gate() != Gate::kWriting) {
    const int gated =
        outside_calls([this] { return locks_.set_gate(Gate::kWriting); });
    if (gated != SQLITE_OK) return gated;
    struct stat before {};
    if (fstat(locks_.fd(), &before) != 0) return SQLITE_IOERR_FSTAT;
    checkpoint_before_ = before.st_mtim;
  }
  return ensure_open(true) == ZKW_OK ? SQLITE_OK : SQLITE_IOERR_WRITE;
}

int DatabaseFile::end_checkpoint() {
  header_known_ = false;
  if (locks_.gate() != Gate::kWriting) return SQLITE_OK;
  // Committed, then marked, then closed: a checkpoint cut short before its
  // mark leaves the journal the handle keeps until it closes.
  ZKW_STATUS status = handle_.writable() ? handle_.flush() : ZKW_OK;
  const int stamped = status == ZKW_OK && handle_.writable()
                          ? stamp_checkpoint(locks_.fd(), checkpoint_before_)
                          : 0;
  const ZKW_STATUS closed = handle_.close();
  if (status == ZKW_OK) status = closed;
  const int opened = locks_.set_gate(Gate::kOpen);
  if (status != ZKW_OK || stamped != 0) return SQLITE_IOERR_SHMLOCK;
  return opened;
}

int DatabaseFile::shm_map(int region, int size, int extend,
                          void volatile** memory) {
  if (shm_ == nullptr) {
    std::unique_ptr<unsigned char[]> storage(new (
        std::nothrow) unsigned char[static_cast<size_t>(base_->szOsFile)]());
    if (storage == nullptr) return SQLITE_NOMEM;
    auto* file = reinterpret_cast<sqlite3_file*>(storage.get());
    const int flags =
        SQLITE_OPEN_MAIN_DB |
        (read_only_ ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE);
    int granted = 0;
    int opened = base_->xOpen(base_, name_, file, flags, &granted);
    if (opened == SQLITE_OK &&
        (file->pMethods->iVersion < 2 || file->pMethods->xShmMap == nullptr)) {
      opened = SQLITE_IOERR_SHMOPEN;
    }
    if (opened != SQLITE_OK) {
      if (file->pMethods != nullptr) file->pMethods->xClose(file);
      return opened;
    }
    shm_storage_ = std::move(storage);
    shm_ = file;
    // From now on the file is read behind the gate, kept bytes or not.
    header_known_ = false;
  }
  return shm_->pMethods->xShmMap(shm_, region, size, extend, memory);
}

int DatabaseFile::shm_lock(int offset, int count, int flags) {
  if (shm_ == nullptr) return SQLITE_IOERR_SHMLOCK;
  int result = SQLITE_OK;
  const auto covers = [offset, count](int lock) {
    return offset <= lock && lock < offset + count;
  };
  if ((flags & SQLITE_SHM_UNLOCK) != 0 && (flags & SQLITE_SHM_EXCLUSIVE) != 0 &&
      (covers(kCheckpointLock) || covers(kCopyingLock))) {
    // The checkpoint's writes are over: its file committed, the readers let
    // in.
    result = end_checkpoint();
  }
  const int unlocked = shm_->pMethods->xShmLock(shm_, offset, count, flags);
  return result != SQLITE_OK ? result : unlocked;
}

void DatabaseFile::shm_barrier() {
  if (shm_ != nullptr) shm_->pMethods->xShmBarrier(shm_);
}

int DatabaseFile::shm_unmap(int remove) {
  if (shm_ == nullptr) return SQLITE_OK;
  end_checkpoint();
  const int result = shm_->pMethods->xShmUnmap(shm_, remove);
  shm_->pMethods->xClose(shm_);
  shm_ = nullptr;
  shm_storage_.reset();
  return result;
}

}  // namespace revaro::sqlite
