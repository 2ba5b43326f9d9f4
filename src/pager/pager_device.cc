// The two pager devices, and the wide transfers of both, which
// pass a count of any size as transfers of at most a 16-bit count each.
#include "pager/pager.h"

namespace revaro {

namespace {

// Bytes of one part of a wide transfer: the most whole pages a 16-bit
// count holds.
constexpr uint32_t WIDE_PART = UINT16_MAX / PAGER_PAGE_SIZE * PAGER_PAGE_SIZE;

// The part of a wide transfer with left bytes still to move.
uint16_t part_of(uint32_t left) {
  return static_cast<uint16_t>(left < WIDE_PART ? left : WIDE_PART);
}

}  // namespace

int64_t journal_read_wide(int16_t handle, void* buffer, uint32_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    const uint16_t part = part_of(count - done);
    const uint16_t got = pager_read(handle, out + done, part);
    if (got == DEVICE_IO_FAILED) return -1;
    done += got;
    if (got < part) break;
  }
  return done;
}

int64_t journal_write_wide(int16_t handle, const void* buffer,
                           uint32_t count) {
  const auto* in = static_cast<const uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    const uint16_t part = part_of(count - done);
    if (pager_write(handle, in + done, part) != part) return -1;
    done += part;
  }
  return done;
}

// The record store's device: positions and transfers of any width, a cut
// kept in the journal until the commit, savepoints and reads beside it.
const DEVICE_OPS PAGER_DEVICE = {.open = pager_open,
                                 .close = pager_close,
                                 .seek = pager_seek,
                                 .tell = pager_tell,
                                 .read = pager_read,
                                 .write = pager_write,
                                 .flush = pager_flush,
                                 .truncate = pager_truncate,
                                 .seek_wide = pager_seek_wide,
                                 .read_wide = journal_read_wide,
                                 .write_wide = journal_write_wide,
                                 .truncate_wide = pager_truncate_wide,
                                 .savepoint_begin = pager_savepoint_begin,
                                 .savepoint_end = pager_savepoint_end,
                                 .set_gap_limit = pager_set_gap_limit,
                                 .changes = pager_changes,
                                 .shared_fd = pager_shared_fd,
                                 .read_shared = pager_read_alone,
                                 .follow = pager_follow};

const DEVICE_OPS JOURNAL_DEVICE = {
    .open = journal_open,
    .close = pager_close,
    .seek = pager_seek,
    .tell = pager_tell,
    .read = pager_read,
    .write = pager_write,
    .flush = pager_flush,
    .truncate = pager_truncate,
    .reads_bypass = true,
    .writes_bypass = true,
    .read_two = journal_read_two,
    .write_two = journal_write_two,
    .seek_wide = pager_seek_wide,
    .read_wide = journal_read_wide,
    .write_wide = journal_write_wide,
    .truncate_wide = pager_truncate_wide,
    .follow = pager_follow,
};

}  // namespace revaro
