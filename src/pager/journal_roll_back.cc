// Putting a file back to the committed state its journal records.
#include <cstring>

#include "base/device.h"
#include "base/memory.h"
#include "pager/journal.h"
#include "pager/pager.h"
#include "base/little_endian.h"

namespace revaro {

namespace {

// Rolls a file back by checking the journal's header against the file's id, copying each record's
// old bytes to their offset, cutting the file to the committed length and syncing it. The header's
// salt and committed length then decide which records count. The journal is removed last, so a
// roll-back that fails or is interrupted before that can run again from the start and write the
// same bytes.
constexpr uint8_t MAGIC[8] = {'r', 'v', 'j', 'o', 'u', 'r', 'n', '1'};
constexpr int64_t LENGTH_LIMIT = PAGER_LENGTH_LIMIT;

// Writes back every valid record in turn; false when a write failed.
bool apply_records(const STORE_FS* fs, int32_t jfd, int32_t fd,
                   const JOURNAL_HEADER& h, uint8_t* record) {
  int64_t at = JOURNAL_HEADER_SIZE;
  for (;;) {
    uint64_t offset = 0;
    uint32_t count = 0;
    const int64_t next = journal_record(fs, jfd, h, at, record, &offset,
                                        &count);
    // The journal stores no record count, so the first record that does not check out marks the
    // end, not a failure.
    if (next < 0) return true;
    if (fs->write_at(fd, record + JOURNAL_RECORD_HEAD, count,
                     static_cast<int64_t>(offset)) !=
        static_cast<int32_t>(count)) {
      return false;
    }
    at = next;
  }
}

}  // namespace

JOURNAL_HEADER journal_header(const STORE_FS* fs, int32_t jfd,
                              const FILE_ID& id) {
  JOURNAL_HEADER h = {false, 0, 0};
  uint8_t bytes[JOURNAL_HEADER_SIZE];
  if (fs->read_at(jfd, bytes, sizeof bytes, 0) != sizeof bytes) return h;
  if (std::memcmp(bytes, MAGIC, sizeof MAGIC) != 0) return h;
  // The sum covers the salt too, so its key here is the fixed 0.
  if (load_le32(bytes + 36) != journal_checksum(0, bytes, 36)) return h;
  if (load_le64(bytes + 8) != id.device || load_le64(bytes + 16) != id.inode)
    return h;
  const uint64_t committed = load_le64(bytes + 24);
  if (committed > static_cast<uint64_t>(LENGTH_LIMIT)) return h;
  h.valid = true;
  h.committed = static_cast<int64_t>(committed);
  h.salt = static_cast<uint32_t>(load_le32(bytes + 32));
  return h;
}

int64_t journal_record(const STORE_FS* fs, int32_t jfd,
                       const JOURNAL_HEADER& h, int64_t at, uint8_t* record,
                       uint64_t* offset, uint32_t* count) {
  if (fs->read_at(jfd, record, JOURNAL_RECORD_HEAD, at) !=
      static_cast<int32_t>(JOURNAL_RECORD_HEAD)) {
    return -1;
  }
  const auto word = static_cast<uint32_t>(load_le32(record + 4));
  // With low word 0x00002000 and length word 0x00011000, the offset is 0x100002000 and the count
  // 4096.
  const uint64_t where =
      load_le32(record) | static_cast<uint64_t>(word >> JOURNAL_COUNT_BITS)
                              << JOURNAL_OFFSET_LOW_BITS;
  const uint32_t n = word & JOURNAL_COUNT_MASK;
  // Checked before the second read, because n sizes it and record has room for JOURNAL_RECORD_MAX
  // old bytes. The sum cannot wrap, as where has at most 48 bits.
  if (n == 0 || n > JOURNAL_RECORD_MAX ||
      where + n > static_cast<uint64_t>(h.committed)) {
    return -1;
  }
  const uint32_t rest = n + JOURNAL_RECORD_TAIL;
  if (fs->read_at(jfd, record + JOURNAL_RECORD_HEAD, rest,
                  at + JOURNAL_RECORD_HEAD) != static_cast<int32_t>(rest)) {
    return -1;
  }
  const auto sum =
      static_cast<uint32_t>(load_le32(record + JOURNAL_RECORD_HEAD + n));
  if (sum != journal_checksum(h.salt, record, JOURNAL_RECORD_HEAD + n))
    return -1;
  *offset = where;
  *count = n;
  // A record of 4096 bytes at 40 has rest 4100, so the next starts at 4148.
  return at + JOURNAL_RECORD_HEAD + rest;
}

int16_t journal_pending(const STORE_FS* fs, const char* journal_path,
                        const FILE_ID& id) {
  const int32_t jfd = fs->open(journal_path, MODE_OPEN_READ, 0);
  // A journal that exists but does not open gives -1, so it is not mistaken for none.
  if (jfd < 0) return fs->exists(journal_path) == 0 ? 0 : -1;
  const JOURNAL_HEADER h = journal_header(fs, jfd, id);
  fs->close(jfd);
  return h.valid ? 1 : 0;
}

int16_t journal_roll_back(const STORE_FS* fs, const char* journal_path,
                          int32_t fd, const FILE_ID& id) {
  const int32_t jfd = fs->open(journal_path, MODE_OPEN_READ, 0);
  if (jfd < 0) return fs->exists(journal_path) == 0 ? 0 : -1;
  const JOURNAL_HEADER h = journal_header(fs, jfd, id);
  if (h.valid) {
    auto* record = static_cast<uint8_t*>(mem_alloc(JOURNAL_RECORD_BYTES));
    const bool applied =
        record != nullptr && apply_records(fs, jfd, fd, h, record);
    if (record != nullptr) mem_free(record);
    // The sync must come before the removal: a crash between them would otherwise lose the old
    // bytes from both files.
    if (!applied || fs->truncate(fd, h.committed) != 0 || fs->sync(fd) != 0) {
      fs->close(jfd);
      return -1;
    }
  }
  fs->close(jfd);
  if (fs->remove(journal_path) != 0) return -1;
  fs->sync_directory(journal_path);
  return 0;
}

}  // namespace revaro
