// The rollback journal beside a file: a header naming the file (device and
// inode) and its committed length, then records of old bytes, each with a
// checksum keyed by the header's salt, so a torn or foreign journal is
// never applied.
//
//   header, 40 bytes: magic "rvjourn1", device (8), inode (8),
//                     committed length (8), salt (4), checksum (4)
//   record:           offset (4), length (4), old bytes, checksum (4)
//
// A record's length word carries the count in its low 16 bits and bits 32
// to 47 of the offset in its high 16 bits, which are 0 below 4 GiB.
//
// All numbers little-endian.
#ifndef REVARO_PAGER_JOURNAL_H
#define REVARO_PAGER_JOURNAL_H

#include <cstdint>

#include "pager/store_fs.h"

namespace revaro {

constexpr uint32_t JOURNAL_HEADER_SIZE = 40;
constexpr uint32_t JOURNAL_RECORD_HEAD = 8;
constexpr uint32_t JOURNAL_RECORD_TAIL = 4;
// Old bytes of one record at most (one page).
constexpr uint32_t JOURNAL_RECORD_MAX = 4096;
// Bytes of the largest record.
constexpr uint32_t JOURNAL_RECORD_BYTES =
    JOURNAL_RECORD_HEAD + JOURNAL_RECORD_MAX + JOURNAL_RECORD_TAIL;
// Where a record's length word keeps the offset's high bits.
constexpr uint32_t JOURNAL_COUNT_BITS = 16;
constexpr uint32_t JOURNAL_COUNT_MASK = 0xFFFF;
constexpr uint32_t JOURNAL_OFFSET_LOW_BITS = 32;
// Records gathered in memory before one write to the journal.
constexpr uint32_t JOURNAL_BUFFER_SIZE =
    15 * (JOURNAL_RECORD_HEAD + JOURNAL_RECORD_MAX + JOURNAL_RECORD_TAIL);

// The journal of one open file, for the transaction in progress.
struct JOURNAL {
  const STORE_FS* fs;
  char* path;          // the journal's name (owned)
  int32_t fd;          // -1 until the handle's first transaction makes it
  bool active;         // the transaction in progress has started it
  int64_t end;         // bytes of the transaction written to it
  uint32_t salt;       // this transaction's key
  bool unsynced;       // written since its last sync
  bool fresh;          // created, its directory not yet synced
  uint8_t* buffer;     // gathered records (JOURNAL_BUFFER_SIZE), or null
  uint32_t buffered;   // bytes in buffer
};

// A 32-bit checksum of count bytes keyed by seed.
uint32_t journal_checksum(uint32_t seed, const uint8_t* bytes, uint32_t count);

// The journal's name for path (path followed by PAGER_JOURNAL_SUFFIX, or
// for a name too long for that the shortened name of PAGER_NAME_MAX) from
// mem_alloc, or null.
char* journal_name(const char* path);

// Starts the transaction's journal: creates the file on first use, then
// writes a header naming id and committed with a fresh salt, so records of
// earlier transactions left after it never count. 0, or -1 (not started).
int16_t journal_start(JOURNAL* journal, const FILE_ID& id, int64_t committed);

// Adds a record of count (at most JOURNAL_RECORD_MAX) old bytes found at
// offset; it reaches the journal at the next journal_push at the latest.
// 0, or -1.
int16_t journal_append(JOURNAL* journal, int64_t offset, const uint8_t* bytes,
                       uint32_t count);

// The place for the count (at most JOURNAL_RECORD_MAX) old bytes of the
// next record, to be filled by the caller before journal_seal; null when
// no room could be made.
uint8_t* journal_reserve(JOURNAL* journal, uint32_t count);

// Completes the record reserved last, for the bytes found at offset.
void journal_seal(JOURNAL* journal, int64_t offset, uint32_t count);

// Writes the gathered records; with durable, syncs the journal (and, once,
// its directory). 0, or -1.
int16_t journal_push(JOURNAL* journal, bool durable);

// Ends the transaction in one step: the header is overwritten with zeros
// (with durable, then synced), which no roll-back takes for a journal. The
// file stays open for the next transaction. 0, or -1 with the journal
// still valid.
int16_t journal_finish(JOURNAL* journal, bool durable);

// Removes the journal of a handle that closes with no transaction in
// progress (with durable, then syncs the directory); 0, or -1.
int16_t journal_remove(JOURNAL* journal, bool durable);

// Voids the transaction a journal at journal_path holds for the file id, if
// it holds one, by overwriting its header with zeros (with durable, then
// syncing it), so that a roll-back never puts back bytes over a commit made
// since by a handle that does not own the journal. 0 when done or there was
// none, -1.
int16_t journal_void(const STORE_FS* fs, const char* journal_path,
                     const FILE_ID& id, bool durable);

// Forgets the journal without touching its file: closes it, drops what was
// gathered.
void journal_drop(JOURNAL* journal);

// 1 when a journal at journal_path holds a transaction of the file id (its
// header is whole and names it), 0 when not, -1 when it cannot be told.
int16_t journal_pending(const STORE_FS* fs, const char* journal_path,
                        const FILE_ID& id);

// A journal's header as a roll-back takes it: valid when whole and naming
// the file, with its committed length and salt.
struct JOURNAL_HEADER {
  bool valid;
  int64_t committed;
  uint32_t salt;
};
JOURNAL_HEADER journal_header(const STORE_FS* fs, int32_t jfd,
                              const FILE_ID& id);

// Reads into record (JOURNAL_RECORD_BYTES) the record at journal offset
// at, of the transaction h names: its file offset and count of old bytes,
// which follow its JOURNAL_RECORD_HEAD bytes. The offset of the next
// record, or -1 when this one is cut short, out of range or fails its
// checksum (no valid record follows).
int64_t journal_record(const STORE_FS* fs, int32_t jfd,
                       const JOURNAL_HEADER& h, int64_t at, uint8_t* record,
                       uint64_t* offset, uint32_t* count);

// Puts back, through fd, the committed state a journal at journal_path
// records for the file id, then removes the journal. A journal that is
// torn, foreign or past its valid records is applied only as far as it is
// valid, and a journal without a valid header is removed unapplied. 0 when
// there was none or it was applied and removed; -1 when the file could not
// be put back (the journal stays).
int16_t journal_roll_back(const STORE_FS* fs, const char* journal_path,
                          int32_t fd, const FILE_ID& id);

}  // namespace revaro

#endif
