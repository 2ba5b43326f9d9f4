// Byte-wise reading and writing through the cache: each call walks its range
// block by block, filling newly assigned buffers from the device when their
// old contents matter. Over a device that allows it, whole blocks the cache
// does not hold, and reads that would only pass through it, go between the
// caller and the device directly.
#include <algorithm>
#include <cstring>

#include "cache/lru.h"
#include "cache/lru_lookup.h"
#include "cache/lru_sites.h"
#include "cache/lru_track.h"

namespace revaro {

namespace {

// The report sites of one path's block fill.
struct FILL_SITES {
  REPORT_SITE seek_end;
  REPORT_SITE seek_start;
  REPORT_SITE read;
};

constexpr FILL_SITES READ_FILL = {LRU_READ_FILL_END_FAILED,
                                  LRU_READ_FILL_SEEK_FAILED,
                                  LRU_READ_FILL_READ_FAILED};
constexpr FILL_SITES WRITE_FILL = {LRU_WRITE_FILL_END_FAILED,
                                   LRU_WRITE_FILL_SEEK_FAILED,
                                   LRU_WRITE_FILL_READ_FAILED};

constexpr uint16_t IO_FAILED = DEVICE_IO_FAILED;

uint16_t io_failure(REPORT_SITE site) {
  return static_cast<uint16_t>(lru_report(site));
}

// Fills buffer with the block that starts at start (below the logical
// length): the bytes the device holds below the logical length, then zeros.
// *whole tells whether the device gave the whole block. 0, or -1 after a
// report.
int16_t fill_block(LRU_FILE* file, uint8_t* buffer, int64_t start,
                   const FILL_SITES& sites, bool* whole) {
  *whole = false;
  const int64_t device_length = track_length(file);
  if (device_length == -1) return lru_report(sites.seek_end);
  uint16_t k = 0;
  if (device_length > start) {
    if (track_seek(file, start) == -1) {
      return lru_report(sites.seek_start);
    }
    const int64_t held =
        (file->length < device_length ? file->length : device_length) - start;
    k = held < file->block_size ? static_cast<uint16_t>(held)
                                : file->block_size;
    if (k != 0 && track_read(file, buffer, k) != k) {
      return lru_report(sites.read);
    }
  }
  *whole = k == file->block_size;
  if (!*whole) std::memset(buffer + k, 0, file->block_size - k);
  return 0;
}

// The entry of block n when the cache holds it, else null; recency
// unchanged.
BLOCK_ENTRY* held_entry(const LRU_FILE* file, int64_t n) {
  if (file->newest != nullptr && file->newest->block == n) return file->newest;
  BLOCK_ENTRY key = {};
  key.block = n;
  TREE_NODE* node = tree_find(file->root, &key, block_entry_cmp);
  return node == nullptr ? nullptr : node_entry(node);
}

// Whether the cache holds the bytes of block n.
bool cached(const LRU_FILE* file, int64_t n) {
  const BLOCK_ENTRY* e = held_entry(file, n);
  return e != nullptr && !e->unread;
}

// The highest block number the cache holds, or -1.
int64_t highest_cached(const LRU_FILE* file) {
  TREE_NODE* node = file->root;
  if (node == nullptr) return -1;
  while (node->high != nullptr) node = node->high;
  return node_entry(node)->block;
}

// On a read-only handle, where every write-back fails, which calls fail
// depends on which blocks the cache holds and in what order: the blocks a
// read passing the cache meets are looked up in turn as reading through the
// buffers would look them up, an assigned buffer left unread until its
// bytes are needed. How many of the count bytes from the position lie
// before the block whose lookup failed (reported); count when none failed,
// and always on other handles.
uint16_t look_up_passed(LRU_FILE* file, uint16_t count) {
  if (!file->read_only || count == 0) return count;
  const int64_t first = file->position >> file->block_shift;
  const int64_t last = (file->position + count - 1) >> file->block_shift;
  int64_t n = first;
  // Before any write no block is changed, so every lookup that misses takes
  // a free buffer or the oldest: the last buffer_count blocks of the run
  // alone decide what the cache holds after it.
  if (!file->written && last - first >= file->buffer_count) {
    n = last - file->buffer_count + 1;
  }
  for (; n <= last; ++n) {
    int16_t hit;
    BLOCK_ENTRY* e = lru_lookup(file, n, &hit);
    if (e == nullptr) {
      return n == first ? 0
                        : static_cast<uint16_t>((n << file->block_shift) -
                                                file->position);
    }
    if (hit == 0) e->unread = true;
  }
  return count;
}

// The whole blocks from the block-aligned position on, within count bytes,
// that the cache does not hold: their bytes in count, 0 when there are
// none or the device does not let the transfer pass the cache (allowed).
uint16_t uncached_run(const LRU_FILE* file, uint16_t count, bool allowed) {
  if (!allowed) return 0;
  if ((file->position & file->block_mask) != 0) return 0;
  const int64_t first = file->position >> file->block_shift;
  const int64_t highest = highest_cached(file);
  uint32_t bytes = 0;
  while (count - bytes >= file->block_size) {
    const int64_t n = first + static_cast<int64_t>(bytes >> file->block_shift);
    if (n <= highest && cached(file, n)) break;
    bytes += file->block_size;
  }
  return static_cast<uint16_t>(bytes);
}

// Whether no block that count bytes (1 or more) at the position touch is in
// the cache.
bool none_cached(const LRU_FILE* file, uint16_t count) {
  const int64_t first = file->position >> file->block_shift;
  const int64_t last = (file->position + count - 1) >> file->block_shift;
  const int64_t highest = highest_cached(file);
  for (int64_t n = first; n <= last && n <= highest; ++n) {
    if (cached(file, n)) return false;
  }
  return true;
}

// Whether the read of count bytes (1 or more, below the logical length) at
// the position goes straight from the device to the caller as a whole: the
// device lets reads pass, the cache holds none of the blocks it touches, and
// it is a block or longer, or continues such a read, or is a short read
// elsewhere than the last read ended of blocks not passed by lately (a
// short sequential reader, or a block read again soon, is worth a buffer).
// Remembers the blocks of a short random read.
bool read_straight(LRU_FILE* file, uint16_t count) {
  if (!file->device->reads_bypass) return false;
  const bool long_run =
      count >= file->block_size || file->position == file->long_read_end;
  if (!long_run && file->position == file->read_end) return false;
  if (!none_cached(file, count)) return false;
  if (long_run) return true;
  const int64_t first = file->position >> file->block_shift;
  const int64_t last = (file->position + count - 1) >> file->block_shift;
  for (int64_t n = first; n <= last; ++n) {
    if (file->passed[n % LRU_PASSED_SLOTS] == n) return false;
  }
  for (int64_t n = first; n <= last; ++n) file->passed[n % LRU_PASSED_SLOTS] = n;
  return true;
}

// Reads bytes below the logical length of blocks the cache does not hold
// from the position straight into out, as filling their buffers would give
// them: the device's bytes below the logical length, then zeros. 0, or -1
// after a report.
int16_t read_past_cache(LRU_FILE* file, uint8_t* out, uint16_t bytes) {
  const int64_t start = file->position;
  const int64_t device_length = track_length(file);
  if (device_length == -1) return lru_report(READ_FILL.seek_end);
  const int64_t end = file->length < device_length ? file->length
                                                   : device_length;
  uint16_t k = 0;
  if (end > start) {
    k = end - start < bytes ? static_cast<uint16_t>(end - start) : bytes;
    if (track_seek(file, start) == -1) return lru_report(READ_FILL.seek_start);
    if (track_read(file, out, k) != k) return lru_report(READ_FILL.read);
  }
  std::memset(out + k, 0, bytes - k);
  return 0;
}

// Writes bytes (whole blocks the cache does not hold) at the position
// straight to the device; when the cache holds the block before them
// changed, that block goes with them in one device call and is then clean:
// the device is given whole blocks at block boundaries, which the system's
// file cache takes fastest.
// 0, or -1 when the device did not take them all, unreported: the cache
// then takes the bytes as it would have, and the block before stays
// changed.
int16_t write_past_cache(LRU_FILE* file, const uint8_t* in, uint16_t bytes) {
  const int64_t start = file->position;
  BLOCK_ENTRY* before = nullptr;
  if (file->device->write_two != nullptr && start != 0) {
    before = held_entry(file, (start >> file->block_shift) - 1);
  }
  const uint8_t* buffer = before != nullptr && entry_dirty(before)
                              ? entry_address(file, before)
                              : nullptr;
  if (buffer != nullptr) {
    if (track_seek(file, start - file->block_size) == -1) return -1;
    if (track_write_two(file, buffer, file->block_size, in, bytes) !=
        file->block_size + bytes) {
      return -1;
    }
    entry_clear_dirty(before);
    return 0;
  }
  if (track_seek(file, start) == -1) return -1;
  return track_write(file, in, bytes) == bytes ? 0 : -1;
}

// Prepares a newly assigned buffer for a write of its bytes [off, off + m)
// (m may be 0) of the block at start: the bytes around them as the block
// holds them. *stored tells whether the whole block is known to be on the
// device. 0, or -1 after a report.
int16_t prepare_partial(LRU_FILE* file, uint8_t* buffer, int64_t start,
                        uint16_t off, uint16_t m, bool* stored) {
  *stored = false;
  if (start >= file->length) {
    std::memset(buffer, 0, off);
    std::memset(buffer + off + m, 0, file->block_size - off - m);
    return 0;
  }
  return fill_block(file, buffer, start, WRITE_FILL, stored);
}

// The block holding position and its buffer: *entry and *hit as
// lru_lookup gives them, an unread buffer filled first through the sites
// of refill (left unread when null). Null after a reported failure; a
// freshly assigned entry whose buffer has no address, or an unread one that
// could not be filled, is taken out of use.
uint8_t* block_at(LRU_FILE* file, int64_t position, REPORT_SITE address_site,
                  const FILL_SITES* refill, BLOCK_ENTRY** entry,
                  int16_t* hit) {
  BLOCK_ENTRY* e = lru_lookup(file, position >> file->block_shift, hit);
  if (e == nullptr) return nullptr;
  uint8_t* block = entry_address(file, e);
  if (block == nullptr) {
    if (*hit == 0) lru_discard(file, e);
    lru_report(address_site);
    return nullptr;
  }
  if (*hit != 0 && e->unread && refill != nullptr) {
    bool whole;
    const int64_t start = position & ~static_cast<int64_t>(file->block_mask);
    if (fill_block(file, block, start, *refill, &whole) != 0) {
      lru_discard(file, e);
      return nullptr;
    }
    e->unread = false;
  }
  *entry = e;
  return block;
}

// Reads run bytes (whole blocks the cache does not hold) from the position
// straight into out and fills a buffer for the block after them, which the
// cache does not hold either, in one device call, then gives rest bytes of
// that block after the run: what reading the run past the cache and then
// filling the block would give. 1 when done, 0 when it cannot be done so
// (nothing changed: the run or the block is not wholly on the device, or
// the device reads one part at a time), -1 after a report (when the block
// had no buffer, with the run read and the position after it).
int16_t read_run_and_next(LRU_FILE* file, uint8_t* out, uint16_t run,
                          uint16_t rest) {
  const int64_t start = file->position;
  const int64_t next = start + run;
  if (file->device->read_two == nullptr) return 0;
  if (cached(file, next >> file->block_shift)) return 0;
  const int64_t device_length = track_length(file);
  if (device_length == -1) return lru_report(READ_FILL.seek_end);
  const int64_t end = file->length < device_length ? file->length
                                                   : device_length;
  if (end <= next) return 0;
  const uint16_t held = end - next < file->block_size
                            ? static_cast<uint16_t>(end - next)
                            : file->block_size;
  BLOCK_ENTRY* e;
  int16_t hit;
  uint8_t* block =
      block_at(file, next, LRU_READ_NO_ADDRESS, nullptr, &e, &hit);
  if (block == nullptr) {
    // The run still goes to the caller, as when the block came after it.
    if (read_past_cache(file, out, run) == 0) file->position = next;
    return -1;
  }
  if (track_seek(file, start) == -1) {
    lru_discard(file, e);
    return lru_report(READ_FILL.seek_start);
  }
  if (track_read_two(file, out, run, block, held) != run + held) {
    lru_discard(file, e);
    return lru_report(READ_FILL.read);
  }
  std::memset(block + held, 0, file->block_size - held);
  e->unread = false;
  std::memcpy(out + run, block, rest);
  file->position = next + rest;
  return 1;
}

// A zero-byte write past the logical length: the block that holds the new
// last byte is made dirty, so that the extension reaches the device.
uint16_t extend_without_bytes(LRU_FILE* file) {
  const int64_t last = file->position - 1;
  BLOCK_ENTRY* e;
  int16_t hit;
  uint8_t* buffer =
      block_at(file, last, LRU_WRITE_NO_ADDRESS, &WRITE_FILL, &e, &hit);
  if (buffer == nullptr) return IO_FAILED;
  if (hit == 0) {
    bool stored;
    const int64_t start = last & ~static_cast<int64_t>(file->block_mask);
    if (prepare_partial(file, buffer, start, 0, 0, &stored) != 0) {
      lru_discard(file, e);
      return IO_FAILED;
    }
  }
  entry_set_dirty(e);
  file->length = file->position;
  return 0;
}

// Whether no block of the count bytes (1 or more) at the position is in
// the cache, for a count of any size: the blocks are looked up one by one
// when they are fewer than the buffers in use, else the buffers' blocks are
// compared with the range.
bool none_cached_wide(const LRU_FILE* file, uint32_t count) {
  const int64_t first = file->position >> file->block_shift;
  const int64_t last = (file->position + count - 1) >> file->block_shift;
  if (last - first < file->buffers_in_use) {
    for (int64_t n = first; n <= last; ++n) {
      if (held_entry(file, n) != nullptr) return false;
    }
    return true;
  }
  const BLOCK_ENTRY* e = file->newest;
  for (uint16_t i = 0; i < file->buffers_in_use && e != nullptr; ++i) {
    if (e->block >= first && e->block <= last) return false;
    e = e->older;
  }
  return true;
}

// Whether a wide transfer of count bytes at the position goes between the
// caller and the device in one call: the device takes it (bypass, the wide
// call), it is two blocks or longer, no block it touches is cached, and the
// handle is not a read-only one whose writes a lookup could fail on.
bool wide_straight(const LRU_FILE* file, uint32_t count, bool bypass,
                   bool has_wide) {
  return bypass && has_wide && count >= 2u * file->block_size &&
         !(file->read_only && file->written) && none_cached_wide(file, count);
}

// The part of a wide transfer with left bytes to go, at position: up to the
// next multiple of LRU_WIDE_PART.
uint16_t wide_part(int64_t position, uint32_t left) {
  const auto room =
      static_cast<uint32_t>(LRU_WIDE_PART - position % LRU_WIDE_PART);
  return static_cast<uint16_t>(left < room ? left : room);
}

// Puts m bytes into a block's buffer at to, marking the block dirty unless
// it is clean, wholly stored and the bytes are already there.
void put_bytes(BLOCK_ENTRY* e, uint8_t* to, const uint8_t* from, uint16_t m,
               bool stored) {
  if (!entry_dirty(e) && stored && std::memcmp(to, from, m) == 0) return;
  std::memcpy(to, from, m);
  entry_set_dirty(e);
}

}  // namespace

uint16_t lru_read(int16_t handle, void* buffer, uint16_t count) {
  LRU_FILE* file = lru_record(handle);
  if (file == nullptr) return io_failure(LRU_READ_NOT_OPEN);
  return lru_read_record(file, buffer, count);
}

uint16_t lru_read_record(LRU_FILE* file, void* buffer, uint16_t count) {
  if (file->position < 0) return io_failure(LRU_READ_BEFORE_START);
  if (count > file->length - file->position) {
    if (file->position >= file->length) return 0;
    count = static_cast<uint16_t>(file->length - file->position);
  }
  auto* out = static_cast<uint8_t*>(buffer);
  if (count != 0 && read_straight(file, count)) {
    const uint16_t looked_up = look_up_passed(file, count);
    if (looked_up != 0 && read_past_cache(file, out, looked_up) != 0) {
      return IO_FAILED;
    }
    file->position += looked_up;
    if (looked_up != count) return IO_FAILED;
    file->read_end = file->position;
    file->long_read_end = count >= file->block_size ? file->position : -1;
    return count;
  }
  uint16_t done = 0;
  while (done < count) {
    const int64_t position = file->position;
    const uint16_t past = uncached_run(file, static_cast<uint16_t>(count - done),
                                       file->device->reads_bypass);
    if (past != 0) {
      const uint16_t looked_up = look_up_passed(file, past);
      if (looked_up != past) {
        if (looked_up != 0 &&
            read_past_cache(file, out + done, looked_up) != 0) {
          return IO_FAILED;
        }
        file->position = position + looked_up;
        return IO_FAILED;
      }
      const auto rest = static_cast<uint16_t>(count - done - past);
      if (rest != 0 && rest < file->block_size) {
        const int16_t both = read_run_and_next(file, out + done, past, rest);
        if (both < 0) return IO_FAILED;
        if (both > 0) {
          done = count;
          continue;
        }
      }
      if (read_past_cache(file, out + done, past) != 0) return IO_FAILED;
      file->position = position + past;
      done = static_cast<uint16_t>(done + past);
      continue;
    }
    BLOCK_ENTRY* e;
    int16_t hit;
    uint8_t* block =
        block_at(file, position, LRU_READ_NO_ADDRESS, &READ_FILL, &e, &hit);
    if (block == nullptr) return IO_FAILED;
    const auto off = static_cast<uint16_t>(position & file->block_mask);
    if (hit == 0) {
      bool whole;
      if (fill_block(file, block, position - off, READ_FILL, &whole) != 0) {
        lru_discard(file, e);
        return IO_FAILED;
      }
    }
    uint16_t m = static_cast<uint16_t>(file->block_size - off);
    if (m > count - done) m = static_cast<uint16_t>(count - done);
    std::memcpy(out + done, block + off, m);
    file->position = position + m;
    done = static_cast<uint16_t>(done + m);
  }
  file->read_end = file->position;
  file->long_read_end = -1;
  return done;
}

uint16_t lru_write(int16_t handle, const void* buffer, uint16_t count) {
  LRU_FILE* file = lru_record(handle);
  if (file == nullptr) return io_failure(LRU_WRITE_NOT_OPEN);
  if (file->position < 0) {
    return io_failure(LRU_WRITE_BEFORE_START);
  }
  if (count > file->reach - file->position) {
    return io_failure(LRU_WRITE_PAST_MAX);
  }
  if (file->read_only) file->written = true;
  if (count == 0) {
    return file->position > file->length ? extend_without_bytes(file) : 0;
  }
  const auto* in = static_cast<const uint8_t*>(buffer);
  // Past the cache a read-only handle's write would fail at once, where the
  // cache takes it and fails only its write-back.
  bool straight = file->device->writes_bypass && !file->read_only;
  uint16_t done = 0;
  while (done < count) {
    const int64_t position = file->position;
    const uint16_t past =
        uncached_run(file, static_cast<uint16_t>(count - done), straight);
    if (past != 0) {
      if (write_past_cache(file, in + done, past) == 0) {
        file->position = position + past;
        if (file->position > file->length) file->length = file->position;
        done = static_cast<uint16_t>(done + past);
        continue;
      }
      straight = false;
    }
    BLOCK_ENTRY* e;
    int16_t hit;
    uint8_t* block =
        block_at(file, position, LRU_WRITE_NO_ADDRESS, &WRITE_FILL, &e, &hit);
    if (block == nullptr) return IO_FAILED;
    const auto off = static_cast<uint16_t>(position & file->block_mask);
    const uint16_t left = static_cast<uint16_t>(count - done);
    uint16_t m = static_cast<uint16_t>(file->block_size - off);
    if (m > left) m = left;
    bool stored = true;
    if (hit == 0) {
      // A write over the whole block needs none of its old bytes.
      if (m == file->block_size) {
        stored = false;
      } else if (prepare_partial(file, block, position - off, off, m,
                                 &stored) != 0) {
        lru_discard(file, e);
        return IO_FAILED;
      }
    }
    put_bytes(e, block + off, in + done, m, stored);
    if (position + m > file->length) {
      // The block now holds the file's last byte: it must reach the device
      // even when its bytes were already zeros in memory.
      file->length = position + m;
      entry_set_dirty(e);
    }
    file->position = position + m;
    done = static_cast<uint16_t>(done + m);
  }
  return done;
}

int64_t lru_read_wide(int16_t handle, void* buffer, uint32_t count) {
  LRU_FILE* file = lru_record(handle);
  if (file == nullptr) return lru_report(LRU_READ_NOT_OPEN);
  if (file->position < 0) return lru_report(LRU_READ_BEFORE_START);
  if (count > file->length - file->position) {
    if (file->position >= file->length) return 0;
    count = static_cast<uint32_t>(file->length - file->position);
  }
  auto* out = static_cast<uint8_t*>(buffer);
  if (wide_straight(file, count, file->device->reads_bypass,
                    file->device->read_wide != nullptr)) {
    // As filling the blocks' buffers would give the bytes: the device's
    // below the logical length, then zeros.
    const int64_t device_length = track_length(file);
    if (device_length == -1) return lru_report(READ_FILL.seek_end);
    const int64_t end = std::min(file->length, device_length);
    uint32_t k = 0;
    if (end > file->position) {
      k = static_cast<uint32_t>(std::min<int64_t>(count, end - file->position));
      if (track_seek(file, file->position) == -1) {
        return lru_report(READ_FILL.seek_start);
      }
      if (track_read_wide(file, out, k) != k) return lru_report(READ_FILL.read);
    }
    std::memset(out + k, 0, count - k);
    file->position += count;
    file->read_end = file->position;
    file->long_read_end = file->position;
    return count;
  }
  uint32_t done = 0;
  while (done < count) {
    const uint16_t part = wide_part(file->position, count - done);
    const uint16_t got = lru_read(handle, out + done, part);
    if (got == IO_FAILED) return -1;
    done += got;
    if (got < part) break;
  }
  return done;
}

int64_t lru_write_wide(int16_t handle, const void* buffer, uint32_t count) {
  LRU_FILE* file = lru_record(handle);
  if (file == nullptr) return lru_report(LRU_WRITE_NOT_OPEN);
  if (file->position < 0) return lru_report(LRU_WRITE_BEFORE_START);
  if (count > file->reach - file->position) {
    return lru_report(LRU_WRITE_PAST_MAX);
  }
  const auto* in = static_cast<const uint8_t*>(buffer);
  uint32_t done = 0;
  // Whole blocks from an aligned position go past the cache together, as
  // lru_write sends a run of them; the rest goes through lru_write.
  const uint32_t head =
      static_cast<uint32_t>(-file->position & file->block_mask);
  if (count > head) {
    const uint32_t run = (count - head) & ~static_cast<uint32_t>(file->block_mask);
    const int64_t start = file->position + head;
    const int64_t saved = file->position;
    file->position = start;
    const bool straight =
        run != 0 && wide_straight(file, run, file->device->writes_bypass &&
                                                 !file->read_only,
                                  file->device->write_wide != nullptr);
    file->position = saved;
    if (straight) {
      if (head != 0 && lru_write(handle, in, static_cast<uint16_t>(head)) != head) {
        return -1;
      }
      if (track_seek(file, start) != -1 &&
          track_write_wide(file, in + head, run) == run) {
        file->position = start + run;
        if (file->position > file->length) file->length = file->position;
        done = head + run;
      } else {
        // The cache takes the bytes as it would have.
        done = head;
      }
    }
  }
  while (done < count || count == 0) {
    const uint16_t part = wide_part(file->position, count - done);
    if (lru_write(handle, in + done, part) != part) return -1;
    done += part;
    if (count == 0) break;
  }
  return count;
}

}  // namespace revaro
