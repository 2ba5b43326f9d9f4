// Writing a transaction's journal: start, records, push, finish.
#include <atomic>
#include <cstring>
#include <ctime>

#include "base/device.h"
#include "base/memory.h"
#include "pager/journal.h"
#include "base/little_endian.h"

namespace revaro {

namespace {

// Builds a rollback journal in memory and on disk, then invalidates it. A transaction runs from
// journal_start, which writes the header, through records gathered in one buffer, to journal_push,
// which writes them after the header and can sync them, and ends with journal_finish, which zeroes
// the header. Appending goes through journal_reserve and journal_seal, and the JOURNAL's end and
// buffered fields say where the next bytes go in the file and the buffer.
constexpr uint8_t MAGIC[8] = {'r', 'v', 'j', 'o', 'u', 'r', 'n', '1'};

// A salt unlikely to repeat between two transactions on one file.
uint32_t fresh_salt(const FILE_ID& id, int64_t committed) {
  static std::atomic<uint32_t> counter{0};  // files of several threads
  uint8_t seed[32];
  store_le64(seed, static_cast<uint64_t>(std::time(nullptr)));
  store_le64(seed + 8, id.inode);
  store_le64(seed + 16, static_cast<uint64_t>(committed));
  // Two transactions within one second still get different seeds; the address below can tell apart
  // processes whose counters both start at 0.
  store_le32(seed + 24, ++counter);
  store_le32(seed + 28, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&counter)));
  return journal_checksum(0x5A17u, seed, sizeof seed);
}

}  // namespace

int16_t journal_start(JOURNAL* journal, const FILE_ID& id, int64_t committed) {
  const STORE_FS* fs = journal->fs;
  // A descriptor kept from an earlier transaction is reused, so fresh is set only when the file
  // had to be opened here.
  if (journal->fd < 0) {
    journal->fd = fs->open(journal->path, MODE_CREATE_FILE, PERM_CREATE_FILE);
    if (journal->fd < 0) return -1;
    journal->fresh = true;
  }
  // Record checksums start from this salt, so records an earlier transaction left further on in
  // the file should not match.
  journal->salt = fresh_salt(id, committed);
  uint8_t header[JOURNAL_HEADER_SIZE];
  std::memcpy(header, MAGIC, sizeof MAGIC);
  store_le64(header + 8, id.device);
  store_le64(header + 16, id.inode);
  store_le64(header + 24, static_cast<uint64_t>(committed));
  store_le32(header + 32, journal->salt);
  // Covers bytes 0 to 35, everything before the checksum itself: 8 of magic, three 8-byte fields
  // and the 4-byte salt.
  store_le32(header + 36, journal_checksum(0, header, 36));
  if (fs->write_at(journal->fd, header, sizeof header, 0) != sizeof header) {
    return -1;
  }
  journal->active = true;
  journal->end = sizeof header;
  journal->unsynced = true;
  journal->buffered = 0;
  return 0;
}

// Returns where the caller puts the count old bytes. Nothing counts as buffered until
// journal_seal, so an abandoned reservation leaves no record. A whole record must fit in
// JOURNAL_BUFFER_SIZE.
uint8_t* journal_reserve(JOURNAL* journal, uint32_t count) {
  const uint32_t size = JOURNAL_RECORD_HEAD + count + JOURNAL_RECORD_TAIL;
  if (journal->buffer == nullptr) {
    journal->buffer = static_cast<uint8_t*>(mem_alloc(JOURNAL_BUFFER_SIZE));
    if (journal->buffer == nullptr) return nullptr;
    journal->buffered = 0;
  }
  if (journal->buffered + size > JOURNAL_BUFFER_SIZE &&
      journal_push(journal, false) != 0) {
    return nullptr;
  }
  return journal->buffer + journal->buffered + JOURNAL_RECORD_HEAD;
}

void journal_seal(JOURNAL* journal, int64_t offset, uint32_t count) {
  uint8_t* record = journal->buffer + journal->buffered;
  const auto wide = static_cast<uint64_t>(offset);
  store_le32(record, static_cast<uint32_t>(wide));
  // The offset's high bits share this word with count, which must stay below 2^JOURNAL_COUNT_BITS
  // or it would alter them.
  store_le32(record + 4,
             static_cast<uint32_t>(wide >> JOURNAL_OFFSET_LOW_BITS)
                     << JOURNAL_COUNT_BITS |
                 count);
  const uint32_t sum =
      journal_checksum(journal->salt, record, JOURNAL_RECORD_HEAD + count);
  store_le32(record + JOURNAL_RECORD_HEAD + count, sum);
  journal->buffered += JOURNAL_RECORD_HEAD + count + JOURNAL_RECORD_TAIL;
}

int16_t journal_append(JOURNAL* journal, int64_t offset, const uint8_t* bytes,
                       uint32_t count) {
  uint8_t* place = journal_reserve(journal, count);
  if (place == nullptr) return -1;
  std::memcpy(place, bytes, count);
  journal_seal(journal, offset, count);
  return 0;
}

int16_t journal_push(JOURNAL* journal, bool durable) {
  const STORE_FS* fs = journal->fs;
  if (journal->buffered > 0) {
    const auto n = static_cast<int32_t>(journal->buffered);
    // On failure end and buffered stay unchanged, so a retry writes the same records at the same
    // place.
    if (fs->write_at(journal->fd, journal->buffer, journal->buffered,
                     journal->end) != n) {
      return -1;
    }
    journal->end += n;
    journal->buffered = 0;
    journal->unsynced = true;
  }
  // An empty buffer may still need a sync, for the header or for records pushed earlier without
  // one.
  if (!durable || !journal->unsynced) return 0;
  if (fs->sync(journal->fd) != 0) return -1;
  // A new file's directory entry needs its own sync to survive a crash.
  if (journal->fresh && fs->sync_directory(journal->path) != 0) return -1;
  journal->unsynced = false;
  journal->fresh = false;
  return 0;
}

int16_t journal_finish(JOURNAL* journal, bool durable) {
  const STORE_FS* fs = journal->fs;
  if (!journal->active) return 0;
  const uint8_t zeros[JOURNAL_HEADER_SIZE] = {};
  if (fs->write_at(journal->fd, zeros, sizeof zeros, 0) != sizeof zeros)
    return -1;
  journal->active = false;
  journal->buffered = 0;
  if (durable && fs->sync(journal->fd) != 0) return -1;
  return 0;
}

int16_t journal_remove(JOURNAL* journal, bool durable) {
  const STORE_FS* fs = journal->fs;
  if (journal->fd < 0 || journal->active) return 0;
  // Removal comes before the close, so a failure leaves the descriptor usable for the next
  // transaction.
  if (fs->remove(journal->path) != 0) return -1;
  fs->close(journal->fd);
  journal->fd = -1;
  if (durable && fs->sync_directory(journal->path) != 0) return -1;
  return 0;
}

int16_t journal_void(const STORE_FS* fs, const char* journal_path,
                     const FILE_ID& id, bool durable) {
  const int16_t pending = journal_pending(fs, journal_path, id);
  if (pending <= 0) return pending;
  const int32_t fd = fs->open(journal_path, MODE_OPEN_WRITE, 0);
  // A journal that vanished after the check has nothing left to void.
  if (fd < 0) return fs->exists(journal_path) == 0 ? 0 : -1;
  const uint8_t zeros[JOURNAL_HEADER_SIZE] = {};
  int16_t result = 0;
  if (fs->write_at(fd, zeros, sizeof zeros, 0) != sizeof zeros ||
      (durable && fs->sync(fd) != 0)) {
    result = -1;
  }
  if (fs->close(fd) != 0) result = -1;
  return result;
}

// Leaves the file's contents alone: an unfinished transaction's header stays on disk.
void journal_drop(JOURNAL* journal) {
  if (journal->fd >= 0) journal->fs->close(journal->fd);
  journal->fd = -1;
  journal->active = false;
  journal->buffered = 0;
}

}  // namespace revaro
