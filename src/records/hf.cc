/*
 * Runs the record store's public operations over a device file. An open fills an HF_FILE in
 * hf_slots, and later calls look it up again by handle. Operations that follow chunks or the free
 * tree first call hf_store_end, which reads the end word afresh and sets file->bound, the limit
 * that later position checks use. The work is done in 64-bit positions; most 32-bit functions call
 * their wide twin and pass the result through narrow. The device has one current position, which
 * nearly every operation moves, so callers must seek just before hf_read or hf_write.
 */
#include "records/hf.h"

#include <cstring>

#include "base/little_endian.h"
#include "base/memory.h"
#include "base/slots.h"
#include "records/hf_layout.h"
#include "records/hf_space.h"
#include "records/hf_tree.h"

namespace revaro {

namespace {

// The record store's own handle table.
SLOT_TABLE hf_slots = nullptr;

// Copy buffer of hf_realloc, and the stack buffer used when it cannot be
// allocated.
constexpr uint16_t COPY_BUFFER = 2048;
constexpr uint16_t COPY_FALLBACK = 32;
// Piece size of hf_zero.
constexpr uint16_t ZERO_PIECE = 128;

// Null when the handle names no slot; the device file may still be closed, which open_file checks
// as well.
HF_FILE* file_of(int16_t handle) {
  return static_cast<HF_FILE*>(slot_record(hf_slots, handle));
}

// The open store of handle with its device file open, or null.
HF_FILE* open_file(int16_t handle) {
  HF_FILE* file = file_of(handle);
  if (file == nullptr || file->device_handle < 0) return nullptr;
  return file;
}

// Closes the device file (when open) and releases the handle; the close's
// result.
int16_t release(int16_t handle, HF_FILE* file) {
  // The close comes first because it needs the device and device handle kept in the record, which
  // slot_release gives up. The handle goes even when the close fails, so a caller cannot try the
  // close again.
  int16_t result = 0;
  if (file->device_handle >= 0)
    result = file->device->close(file->device_handle);
  slot_release(hf_slots, handle, mem_free);
  return result;
}

// Seeks the device to store position p; whether it landed there.
bool seek_to(int16_t handle, HF_POS p) { return hf_seek_wide(handle, p) == p; }

// Copies length bytes from record from to record to through buffer; false
// when a seek misses, a read fails or a write falls short.
bool copy_record(int16_t handle, HF_POS from, HF_POS to, HF_POS length,
                 uint8_t* buffer, uint16_t capacity) {
  // Reads and writes share one device position, so each round seeks twice. With length 5000 and
  // capacity 2048 the pieces are 2048, 2048 and 904 bytes.
  for (HF_POS offset = 0; offset < length;) {
    const HF_POS left = length - offset;
    const uint16_t piece =
        left < capacity ? static_cast<uint16_t>(left) : capacity;
    if (!seek_to(handle, from + offset)) return false;
    const uint16_t got = hf_read(handle, piece, buffer);
    if (got == DEVICE_IO_FAILED) return false;
    if (!seek_to(handle, to + offset)) return false;
    if (got > 0 && hf_write(handle, got, buffer) != got) return false;
    if (got < piece) break;  // the old record ends early: all of it moved
    offset += got;
  }
  return true;
}

// A wide result as the narrow functions give it: HF_FAILED for a failure
// and for anything past 32 bits (a wide store asked through them).
uint32_t narrow(HF_POS v) {
  // A failure is 0xFFFFFFFF in 64 bits too, so one comparison catches both cases: 0xFFFFFFFE
  // passes, while 0xFFFFFFFF and 0x100000000 both give HF_FAILED.
  return v >= HF_FAILED ? HF_FAILED : static_cast<uint32_t>(v);
}

// Opens the store with its geometry; see hf_open.
int16_t open_store(const char* path, uint16_t mode, uint16_t permission,
                   const DEVICE_OPS* device, uint64_t size_limit,
                   const HF_GEOMETRY* geometry) {
  // From here on each failure must go through release, or the slot stays taken.
  const int16_t handle = slot_acquire(&hf_slots, SLOT_ANY, sizeof(HF_FILE),
                                      mem_alloc, mem_free);
  if (handle < 0) return -1;
  HF_FILE* file = file_of(handle);
  file->device = device != nullptr ? device : &PLAIN_DEVICE;
  // Without the wide seek a store reaches no further than the 32-bit one.
  file->size_limit =
      file->device->seek_wide == nullptr && size_limit > INT32_MAX ? INT32_MAX
                                                                   : size_limit;
  // With bound 0 hf_link_valid refuses every link but 0, until hf_store_end or hf_init sets the
  // real bound.
  file->bound = 0;
  // A null geometry marks a narrow store; hf_seek_wide tests for it too.
  file->geometry = geometry;
  file->device_handle = file->device->open(path, mode, permission);
  if (file->device_handle < 0) {
    // Whatever negative value the device gave becomes -1, and release then skips the close.
    file->device_handle = -1;
    release(handle, file);
    return -1;
  }
  // Finds the file's length by seeking to its end. A narrow store uses the 32-bit seek and asks
  // tell for the offset, even on a device that has the wide seek.
  const bool wide = geometry != nullptr && file->device->seek_wide != nullptr;
  const int64_t length =
      wide ? file->device->seek_wide(file->device_handle, 0, DEVICE_SEEK_END)
      : file->device->seek(file->device_handle, 0, DEVICE_SEEK_END) < 0
          ? -1
          : file->device->tell(file->device_handle);
  if (length < 0) {
    release(handle, file);
    return -1;
  }
  // Only a file of length 0 is initialised. Another file is taken as it is: its words are not
  // looked at here, so a file that is no store fails in the later calls that check them.
  if (length == 0) {
    // A narrow store's client word comes first; a wide store's client owns
    // the bytes around its words.
    if ((geometry == nullptr && hf_set_client_word(handle, 0) == HF_FAILED) ||
        hf_init(file) < 0) {
      release(handle, file);
      return -1;
    }
  }
  return handle;
}

}  // namespace

HF_FILE* hf_open_file(int16_t handle) { return open_file(handle); }

// Opens a narrow store: the null geometry selects 4-byte words and the client word at file offset
// 0.
int16_t hf_open(const char* path, uint16_t mode, uint16_t permission,
                const DEVICE_OPS* device, uint32_t size_limit) {
  return open_store(path, mode, permission, device,
                    size_limit != 0 ? size_limit : HF_DEFAULT_LIMIT, nullptr);
}

// Opens a wide store. On a device without the wide seek, open_store lowers even the default limit
// to INT32_MAX.
int16_t hf_open_wide(const char* path, uint16_t mode, uint16_t permission,
                     const DEVICE_OPS* device, uint64_t size_limit) {
  return open_store(path, mode, permission, device,
                    size_limit != 0 ? size_limit : HF_WIDE_DEFAULT_LIMIT,
                    &HF_WIDE);
}

int16_t hf_close(int16_t handle) {
  HF_FILE* file = file_of(handle);
  if (file == nullptr) return -1;
  // The handle is no longer valid after this, whatever the result.
  return release(handle, file);
}

int16_t hf_flush(int16_t handle) {
  // The handle -1 stands for no store and gives 0, while any other handle that is not open gives
  // -1.
  if (handle == -1) return 0;
  HF_FILE* file = file_of(handle);
  if (file == nullptr) return -1;
  if (file->device_handle < 0 || file->device->flush == nullptr) return 0;
  return file->device->flush(file->device_handle);
}

uint32_t hf_seek(int16_t handle, uint32_t position, int16_t whence) {
  HF_FILE* file = open_file(handle);
  if (file == nullptr) return HF_FAILED;
  int32_t offset;
  if (whence == DEVICE_SEEK_SET) {
    // Keeps the sum below within a signed 32-bit offset. Position 12, for example, becomes file
    // offset 16, and the landing at 16 is turned back into 12.
    if (position > 0x7FFFFFFF - HF_ORIGIN) return HF_FAILED;
    offset = static_cast<int32_t>(position + HF_ORIGIN);
  } else {
    // For the other whences the value is a signed distance in unsigned form, so 0xFFFFFFFC means
    // four bytes back; HF_ORIGIN is not added, since the distance starts from a real file offset.
    offset = static_cast<int32_t>(position);
  }
  const int32_t landed = file->device->seek(file->device_handle, offset, whence);
  // Catches the device's negative failure values and also a landing in the client word, which has
  // no store position.
  if (landed < static_cast<int32_t>(HF_ORIGIN)) return HF_FAILED;
  return static_cast<uint32_t>(landed) - HF_ORIGIN;
}

// Reads wherever the last device call left the position. Functions that read header or chunk words
// move it, so the seek must come directly before.
uint16_t hf_read(int16_t handle, uint16_t count, void* buffer) {
  HF_FILE* file = open_file(handle);
  if (file == nullptr) return DEVICE_IO_FAILED;
  return file->device->read(file->device_handle, buffer, count);
}

uint16_t hf_write(int16_t handle, uint16_t count, const void* buffer) {
  HF_FILE* file = open_file(handle);
  if (file == nullptr) return DEVICE_IO_FAILED;
  return file->device->write(file->device_handle, buffer, count);
}

int64_t hf_read_wide(int16_t handle, uint32_t count, void* buffer) {
  HF_FILE* file = open_file(handle);
  if (file == nullptr) return -1;
  // The wide slot takes the count as it is. Without it the count must fit the 16-bit call, and a
  // larger one is refused, not split into pieces.
  if (file->device->read_wide != nullptr) {
    return file->device->read_wide(file->device_handle, buffer, count);
  }
  if (count > UINT16_MAX) return -1;
  const uint16_t got = file->device->read(file->device_handle, buffer,
                                          static_cast<uint16_t>(count));
  // The 16-bit failure value must be turned into -1 here, or it would look like 65535 bytes moved.
  return got == DEVICE_IO_FAILED ? -1 : got;
}

int64_t hf_write_wide(int16_t handle, uint32_t count, const void* buffer) {
  HF_FILE* file = open_file(handle);
  if (file == nullptr) return -1;
  // Follows the same choice as hf_read_wide. A short count is returned as it is, so the caller
  // must compare it with what was asked.
  if (file->device->write_wide != nullptr) {
    return file->device->write_wide(file->device_handle, buffer, count);
  }
  if (count > UINT16_MAX) return -1;
  const uint16_t put = file->device->write(file->device_handle, buffer,
                                           static_cast<uint16_t>(count));
  return put == DEVICE_IO_FAILED ? -1 : put;
}

uint32_t hf_get_client_word(int16_t handle) {
  HF_FILE* file = open_file(handle);
  if (file == nullptr) return HF_FAILED;
  uint8_t bytes[HF_WORD];
  // Seeks the device itself, since the client word lies before store position 0 and hf_seek cannot
  // reach it.
  if (file->device->seek(file->device_handle, 0, DEVICE_SEEK_SET) != 0)
    return HF_FAILED;
  if (file->device->read(file->device_handle, bytes, HF_WORD) != HF_WORD)
    return HF_FAILED;
  return load_le32(bytes);
}

uint32_t hf_set_client_word(int16_t handle, uint32_t value) {
  HF_FILE* file = open_file(handle);
  if (file == nullptr) return HF_FAILED;
  uint8_t bytes[HF_WORD];
  // The word is stored little-endian whatever the machine's own order, and hf_get_client_word
  // reads it back the same way.
  store_le32(bytes, value);
  if (file->device->seek(file->device_handle, 0, DEVICE_SEEK_SET) != 0)
    return HF_FAILED;
  if (file->device->write(file->device_handle, bytes, HF_WORD) != HF_WORD)
    return HF_FAILED;
  return value;
}

HF_POS hf_seek_wide(int16_t handle, HF_POS position) {
  HF_FILE* file = open_file(handle);
  if (file == nullptr) return HF_FAILED;
  const HF_GEOMETRY& g = hf_geometry(file);
  // A narrow store takes the 32-bit seek even when the device has a wide one, and so does a wide
  // store on a device without it. Testing the position before adding the origin keeps the sum in
  // range.
  if (file->geometry == nullptr || file->device->seek_wide == nullptr) {
    if (position > 0x7FFFFFFF - g.origin) return HF_FAILED;
    const auto offset = static_cast<int32_t>(position + g.origin);
    return file->device->seek(file->device_handle, offset, DEVICE_SEEK_SET) ==
                   offset
               ? position
               : HF_FAILED;
  }
  if (position > g.max_end) return HF_FAILED;
  const auto offset = static_cast<int64_t>(position + g.origin);
  // A seek counts only when the device lands exactly on the offset; any other landing is a
  // failure.
  return file->device->seek_wide(file->device_handle, offset,
                                 DEVICE_SEEK_SET) == offset
             ? position
             : HF_FAILED;
}

// Gives the length of the whole file, not a store position: in a narrow store it includes the
// bytes before HF_ORIGIN. The device is left at the end of the file.
HF_POS hf_file_length_wide(int16_t handle) {
  HF_FILE* file = open_file(handle);
  if (file == nullptr) return HF_FAILED;
  if (file->device->seek_wide != nullptr) {
    const int64_t end =
        file->device->seek_wide(file->device_handle, 0, DEVICE_SEEK_END);
    return end < 0 ? HF_FAILED : static_cast<HF_POS>(end);
  }
  const int32_t end =
      file->device->seek(file->device_handle, 0, DEVICE_SEEK_END);
  return end < 0 ? HF_FAILED : static_cast<HF_POS>(end);
}

HF_POS hf_end_wide(int16_t handle) {
  HF_FILE* file = open_file(handle);
  HF_POS end;
  // The end is read from the store's end word, so it may differ from the file length that
  // hf_file_length_wide gives.
  if (file == nullptr || hf_store_end(file, &end, nullptr) < 0)
    return HF_FAILED;
  return end;
}

uint32_t hf_end(int16_t handle) { return narrow(hf_end_wide(handle)); }

HF_POS hf_free_total_wide(int16_t handle) {
  HF_FILE* file = open_file(handle);
  HF_POS total;
  if (file == nullptr ||
      hf_read_word(file, hf_geometry(file).free_total_word, &total) < 0)
    return HF_FAILED;
  return total;
}

uint32_t hf_free_total(int16_t handle) {
  return narrow(hf_free_total_wide(handle));
}

HF_POS hf_record_length_wide(int16_t handle, HF_POS record) {
  HF_FILE* file = open_file(handle);
  if (file == nullptr) return HF_FAILED;
  const HF_GEOMETRY& g = hf_geometry(file);
  HF_POS end, size, bits;
  // A record begins just after its chunk's header word, so this also keeps record - g.word from
  // wrapping below zero.
  if (record < g.first_chunk + g.word) return HF_FAILED;
  // The end itself is not used here; the call sets file->bound, against which hf_node_size checks
  // the chunk.
  if (hf_store_end(file, &end, nullptr) < 0) return HF_FAILED;
  if (hf_node_size(file, record - g.word, &size, &bits) < 0) return HF_FAILED;
  if ((bits & HF_IN_USE) == 0) return HF_FAILED;
  // The length is all the chunk holds, which can exceed what was asked for. In a wide store a
  // chunk of 32 bytes at 128 is record 136 with length 24.
  return size - g.word;
}

uint32_t hf_record_length(int16_t handle, uint32_t record) {
  return narrow(hf_record_length_wide(handle, record));
}

namespace {

// Whether record lies where a chunk of a store ending at end may hold it.
bool record_inside(const HF_GEOMETRY& g, HF_POS record, HF_POS end) {
  // The first test must stay first, as it keeps the subtraction in the second from wrapping.
  // record_named relies on both when it takes end - q.
  return record >= g.first_chunk + g.word && record - g.word < end;
}

// Whether word, the chunk header word before record, names an in-use record
// there: 1 with its length in *length, or 0.
int16_t record_named(const HF_GEOMETRY& g, HF_POS record, HF_POS end,
                     HF_POS word, HF_POS* length) {
  const HF_POS size = hf_word_size(word);
  const HF_POS q = record - g.word;
  // The size must fit between the chunk and the store end: with end 512 and record 136 the chunk
  // starts at 128, so a size of 384 passes and 392 does not.
  if ((hf_word_bits(word) & HF_IN_USE) == 0 || size < g.min_chunk ||
      size > end - q) {
    return 0;
  }
  *length = size - g.word;
  return 1;
}

}  // namespace

int16_t hf_record_at_wide(int16_t handle, HF_POS record, HF_POS* length) {
  HF_FILE* file = open_file(handle);
  HF_POS end;
  if (file == nullptr || hf_store_end(file, &end, nullptr) < 0) return -1;
  const HF_GEOMETRY& g = hf_geometry(file);
  // A position outside the store is answered with 0 before any read there, so -1 is kept for a
  // handle, end word or device read that failed.
  if (!record_inside(g, record, end)) return 0;
  HF_POS word;
  if (hf_read_word(file, record - g.word, &word) < 0) return -1;
  return record_named(g, record, end, word, length);
}

int16_t hf_read_record_wide(int16_t handle, HF_POS record, uint32_t count,
                            uint8_t* buffer, HF_POS* length) {
  HF_FILE* file = open_file(handle);
  HF_POS end;
  if (file == nullptr || hf_store_end(file, &end, nullptr) < 0) return -1;
  const HF_GEOMETRY& g = hf_geometry(file);
  // Only 8-byte words are handled, and the limit on count lets word and bytes together fit the
  // 32-bit count of one read.
  if (g.word != HF_WIDE_WORD || count > UINT32_MAX - HF_WIDE_WORD) return -1;
  if (!record_inside(g, record, end)) return 0;
  // Nothing past the store end is asked for: a chunk there is no record.
  const HF_POS want = HF_WIDE_WORD + static_cast<HF_POS>(count);
  const HF_POS reach = end - (record - g.word);
  // With end 160, record 136 and count 100, want is 108 but reach is 32, so 32 bytes are read. A
  // 32-byte chunk there gives 1 with length 24, below count.
  const auto n = static_cast<uint32_t>(want < reach ? want : reach);
  if (hf_seek_wide(handle, record - g.word) != record - g.word ||
      hf_read_wide(handle, n, buffer) != n) {
    return -1;
  }
  const int16_t named =
      record_named(g, record, end, load_le64(buffer), length);
  if (named == 1 && *length >= count && n != want) return -1;
  return named;
}

int16_t hf_record_at(int16_t handle, uint32_t record, uint32_t* length) {
  HF_POS wide = 0;
  const int16_t found = hf_record_at_wide(handle, record, &wide);
  // *length is left alone unless a record was found.
  if (found == 1) *length = static_cast<uint32_t>(wide);
  return found;
}

int16_t hf_is_empty(int16_t handle) {
  HF_FILE* file = open_file(handle);
  HF_POS end, total;
  if (file == nullptr || hf_store_end(file, &end, nullptr) < 0) return -1;
  const HF_GEOMETRY& g = hf_geometry(file);
  if (hf_read_word(file, g.free_total_word, &total) < 0) return -1;
  // In a store without records the free chunks fill everything after the header: with a first
  // chunk at 128 and end 512, the free total must be 384. Testing total <= end first keeps a
  // damaged total from wrapping the sum.
  return total <= end && total + g.first_chunk == end ? 1 : 0;
}

// Looks for a free chunk first and grows the store only when none serves. A length of 0 is
// refused.
HF_POS hf_alloc_wide(int16_t handle, int16_t exact_fit, HF_POS length) {
  HF_FILE* file = open_file(handle);
  if (file == nullptr || length == 0 || length > hf_max_record(file))
    return HF_FAILED;
  HF_POS end;
  // Sets file->bound for the tree search below; the end value itself is not needed.
  if (hf_store_end(file, &end, nullptr) < 0) return HF_FAILED;
  HF_POS q = hf_choose_chunk(file, length, exact_fit != 0);
  if (q == HF_FAILED) return HF_FAILED;
  // Here 0 means that no free chunk fits, which is no failure; position 0 can never be a chunk.
  if (q == 0) {
    q = hf_extend(file, hf_need(file, length));
    if (q == HF_FAILED || q == 0) return HF_FAILED;
  }
  return hf_take_chunk(file, length, q);
}

uint32_t hf_alloc(int16_t handle, int16_t exact_fit, uint32_t length) {
  return narrow(hf_alloc_wide(handle, exact_fit, length));
}

int16_t hf_fits_wide(int16_t handle, HF_POS length) {
  HF_FILE* file = open_file(handle);
  if (file == nullptr) return -1;
  if (length == 0 || length > hf_max_record(file)) return 0;
  HF_POS end;
  if (hf_store_end(file, &end, nullptr) < 0) return -1;
  // Growth is tried first, so the tree is searched only when the store may not grow. Either answer
  // suffices, as hf_alloc_wide can use both ways.
  if (hf_may_extend(file, end, hf_need(file, length))) return 1;
  const HF_POS q = hf_choose_chunk(file, length, false);
  if (q == HF_FAILED) return -1;
  return q != 0 ? 1 : 0;
}

int16_t hf_fits(int16_t handle, uint32_t length) {
  return hf_fits_wide(handle, length);
}

HF_POS hf_free_wide(int16_t handle, HF_POS record) {
  HF_FILE* file = open_file(handle);
  HF_POS end;
  // Refreshes file->bound before hf_release_chunk works on the chunks.
  if (file == nullptr || hf_store_end(file, &end, nullptr) < 0)
    return HF_FAILED;
  return hf_release_chunk(file, record);
}

uint32_t hf_free(int16_t handle, uint32_t record) {
  return narrow(hf_free_wide(handle, record));
}

HF_POS hf_realloc_wide(int16_t handle, int16_t exact_fit, HF_POS record,
                       HF_POS length) {
  // The record always moves to a new chunk, even when it shrinks, so the store needs room for both
  // copies for a while. The old record is freed last, so that a failed allocation or copy leaves
  // it in place.
  if (record == 0) return hf_alloc_wide(handle, exact_fit, length);
  const HF_POS old_length = hf_record_length_wide(handle, record);
  if (old_length == HF_FAILED) return HF_FAILED;
  // Going from 100 bytes to 40 copies 40; going from 40 to 100 copies 40 and leaves the rest of
  // the new record uncleared.
  const HF_POS copy = old_length < length ? old_length : length;
  const HF_POS moved = hf_alloc_wide(handle, exact_fit, length);
  if (moved == HF_FAILED) return HF_FAILED;

  // When the heap has no room, the copy still goes through, in pieces of 32 bytes with more device
  // calls.
  uint8_t fallback[COPY_FALLBACK];
  auto* heap = static_cast<uint8_t*>(mem_alloc(COPY_BUFFER));
  const bool copied =
      heap != nullptr
          ? copy_record(handle, record, moved, copy, heap, COPY_BUFFER)
          : copy_record(handle, record, moved, copy, fallback, COPY_FALLBACK);
  if (heap != nullptr) mem_free(heap);
  if (!copied) {
    // Gives the new chunk back, or its space would stay in use with no one knowing its position.
    hf_free_wide(handle, moved);
    return HF_FAILED;
  }
  if (hf_free_wide(handle, record) == HF_FAILED) return HF_FAILED;
  return moved;
}

uint32_t hf_realloc(int16_t handle, int16_t exact_fit, uint32_t record,
                    uint32_t length) {
  return narrow(hf_realloc_wide(handle, exact_fit, record, length));
}

int16_t hf_zero(int16_t handle, uint32_t record) {
  const uint32_t length = hf_record_length(handle, record);
  if (length == HF_FAILED) return -1;
  // A damaged header must not make the store write past the file's end.
  uint32_t last;
  // Reading the record's last word proves that the file reaches that far. For record 16 of length
  // 300 this is the word at 312.
  if (hf_read_word(file_of(handle), record + length - HF_WORD, &last) < 0)
    return -1;
  if (!seek_to(handle, record)) return -1;
  uint8_t zeros[ZERO_PIECE];
  std::memset(zeros, 0, sizeof zeros);
  // One seek is enough, since each write moves the device on by its count. A length of 300 is
  // written as 128, 128 and 44 bytes.
  for (uint32_t done = 0; done < length;) {
    const uint32_t left = length - done;
    const uint16_t piece =
        left < ZERO_PIECE ? static_cast<uint16_t>(left) : ZERO_PIECE;
    if (hf_write(handle, piece, zeros) != piece) return -1;
    done += piece;
  }
  return 0;
}

int16_t hf_check(int16_t handle) {
  HF_FILE* file = open_file(handle);
  HF_POS end;
  // The tree check needs the current bound, so an end word that cannot be read or is out of range
  // already gives -1.
  if (file == nullptr || hf_store_end(file, &end, nullptr) < 0) return -1;
  return hf_tree_check(file);
}

// Uses file_of, so -1 can mean either an unknown handle or a store whose device file is not open.
int16_t hf_device_handle(int16_t handle) {
  HF_FILE* file = file_of(handle);
  return file == nullptr ? -1 : file->device_handle;
}

const DEVICE_OPS* hf_device(int16_t handle) {
  HF_FILE* file = file_of(handle);
  return file == nullptr ? nullptr : file->device;
}

}  // namespace revaro
