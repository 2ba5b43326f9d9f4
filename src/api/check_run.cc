/*
 * Gives the check bounded reads of a file through a small page cache, and one way to report to the
 * caller's callback. check_begin fills the run and check_end releases it; between them check_read
 * copies bytes out of cached pages, loading those it lacks. A failed read or a callback that
 * returns nonzero is remembered in the run, after which check_going is false and further reads are
 * refused. Callbacks run with the process lock released.
 */
#include "api/check_run.h"

#include <cstring>

#include "api/call_lock.h"
#include "base/memory.h"
#include "base/little_endian.h"

namespace revaro {

namespace {

// The device's seek, wide where it has one; the new position, or -1.
int64_t device_seek(const CHECK_RUN* run, int64_t offset, int16_t origin) {
  if (run->device->seek_wide != nullptr) {
    return run->device->seek_wide(run->handle, offset, origin);
  }
  // The narrow seek takes 32 bits, so a larger offset is refused rather than cut short by the
  // cast.
  if (offset > INT32_MAX) return -1;
  return run->device->seek(run->handle, static_cast<int32_t>(offset), origin);
}

// Reads page number n of the file into its cache slot; false after a
// reported failure.
bool fill(CHECK_RUN* run, uint16_t slot, uint64_t n) {
  // Page n must start before the file's end, or the subtraction below would wrap; check_read's
  // bounds test ensures it.
  const uint64_t start = n * CHECK_PAGE_SIZE;
  const uint64_t left = run->size - start;
  // The last page may be short: in a file of 20000 bytes page 2 starts at 16384 and wants 3616.
  // The rest of the slot keeps old bytes, which check_read's bounds never reach.
  const uint16_t want =
      static_cast<uint16_t>(left < CHECK_PAGE_SIZE ? left : CHECK_PAGE_SIZE);
  // The slot is disowned before it is overwritten, so a read that fails halfway leaves no page
  // number on mixed bytes.
  run->page_number[slot] = -1;
  int16_t status = ZKW_OK;
  if (device_seek(run, static_cast<int64_t>(start), DEVICE_SEEK_SET) !=
      static_cast<int64_t>(start)) {
    status = ZKW_E_SEEK;
  } else {
    for (uint16_t got = 0; got < want && status == ZKW_OK;) {
      const uint16_t n_read = run->device->read(
          run->handle, run->pages[slot] + got, static_cast<uint16_t>(want - got));
      // A device may return fewer bytes than asked, so the loop goes on; 0 bytes is a failure,
      // because want ends within the measured size.
      if (n_read == DEVICE_IO_FAILED || n_read == 0) {
        status = ZKW_E_READ;
      } else {
        got = static_cast<uint16_t>(got + n_read);
      }
    }
  }
  if (status != ZKW_OK) {
    check_problem(run, REVARO_PROBLEM_READ, static_cast<int64_t>(start), -1);
    run->failure = status;
    return false;
  }
  run->page_number[slot] = static_cast<int64_t>(n);
  return true;
}

}  // namespace

int16_t check_begin(CHECK_RUN* run, const char* path, const DEVICE_OPS* device,
                    REVARO_CHECK_CALLBACK callback, void* context) {
  std::memset(run, 0, sizeof *run);
  run->device = device;
  run->callback = callback;
  run->context = context;
  run->failure = ZKW_OK;
  // The memset left 0, which would pass for a cached page 0.
  for (int64_t& n : run->page_number) n = -1;
  run->handle = device->open(path, MODE_OPEN_READ, 0);
  if (run->handle == -1) return ZKW_E_OPEN;
  const int64_t size = device_seek(run, 0, DEVICE_SEEK_END);
  if (size < 0) {
    check_end(run);
    return ZKW_E_SEEK;
  }
  run->size = static_cast<uint64_t>(size);
  // The open read one commit; writers beside the check go on.
  if (device->follow != nullptr) device->follow(run->handle, FOLLOW_LOOK, nullptr);
  for (uint8_t*& page : run->pages) {
    page = static_cast<uint8_t*>(mem_alloc(CHECK_PAGE_SIZE));
    if (page == nullptr) {
      check_end(run);
      return ZKW_E_MEMORY;
    }
  }
  return ZKW_OK;
}

// Works on a half-made run and when called again: null pages and a handle of -1 are skipped, and
// both are left in that state.
void check_end(CHECK_RUN* run) {
  for (uint8_t*& page : run->pages) {
    if (page != nullptr) mem_free(page);
    page = nullptr;
  }
  // A read-only handle's close changes nothing that was read.
  if (run->handle != -1) run->device->close(run->handle);
  run->handle = -1;
}

bool check_going(const CHECK_RUN* run) {
  return run->failure == ZKW_OK && !run->stopped;
}

bool check_problem(CHECK_RUN* run, int16_t what, int64_t offset, int32_t block) {
  // Counted even without a callback or after a stop, so the final status still tells of the
  // problem.
  ++run->problems;
  if (run->callback != nullptr && !run->stopped) {
    REVARO_PROBLEM problem;
    problem.what = what;
    // The public record holds 32 bits: an offset of 3221225472 is passed as -1.
    problem.offset = offset >= 0 && offset <= INT32_MAX
                         ? static_cast<int32_t>(offset)
                         : -1;
    problem.block = block;
    // The caller's code may call into the library, or wait for a thread
    // that does.
    const CALL_UNLOCKED unlocked;
    if (run->callback(&problem, run->context) != 0) run->stopped = true;
  }
  return check_going(run);
}

bool check_progress(CHECK_RUN* run, uint32_t done, uint32_t total) {
  if (!run->progress || run->callback == nullptr || !check_going(run)) {
    return check_going(run);
  }
  REVARO_PROBLEM problem;
  problem.what = REVARO_PROBLEM_PROGRESS;
  // The progress record reuses the problem's fields, so callers scale both counts to at most
  // INT32_MAX first.
  problem.offset = static_cast<int32_t>(done);
  problem.block = static_cast<int32_t>(total);
  const CALL_UNLOCKED unlocked;
  if (run->callback(&problem, run->context) != 0) run->stopped = true;
  return check_going(run);
}

bool check_read(CHECK_RUN* run, uint64_t offset, void* out, uint32_t count) {
  if (!check_going(run)) return false;
  // Compares by subtraction so that offset + count cannot overflow: with size 100 and offset 90, a
  // count of 20 exceeds the 10 left.
  if (offset > run->size || count > run->size - offset) return false;
  auto* to = static_cast<uint8_t*>(out);
  while (count > 0) {
    const uint64_t n = offset / CHECK_PAGE_SIZE;
    // Pages 3 and 11 share slot 3 and displace each other.
    const uint16_t slot = static_cast<uint16_t>(n % CHECK_PAGES);
    if (run->page_number[slot] != static_cast<int64_t>(n) &&
        !fill(run, slot, n)) {
      return false;
    }
    // 6000 bytes at offset 20000 start 3616 into page 2, which gives 4576; the next turn takes the
    // other 1424 from the start of page 3.
    const auto within = static_cast<uint32_t>(offset - n * CHECK_PAGE_SIZE);
    const uint32_t left = CHECK_PAGE_SIZE - within;
    const uint32_t piece = count < left ? count : left;
    std::memcpy(to, run->pages[slot] + within, piece);
    to += piece;
    offset += piece;
    count -= piece;
  }
  return true;
}

// The word may straddle two pages, and *word is left untouched on failure.
bool check_word(CHECK_RUN* run, uint32_t offset, uint32_t* word) {
  uint8_t bytes[4];
  if (!check_read(run, offset, bytes, sizeof bytes)) return false;
  *word = load_le32(bytes);
  return true;
}

}  // namespace revaro
