// One run of the whole-file check: the file open read-only through a
// device, a small cache of its pages, and the problems passed on to the
// caller's callback.
#ifndef REVARO_API_CHECK_RUN_H
#define REVARO_API_CHECK_RUN_H

#include <cstdint>

#include "base/device.h"
#include "revaro/revaro.h"

namespace revaro {

// The page cache: a few pages, each kept where its number falls.
constexpr uint16_t CHECK_PAGE_SIZE = 8192;
constexpr uint16_t CHECK_PAGES = 8;

struct CHECK_RUN {
  const DEVICE_OPS* device;
  int16_t handle;                  // -1 when the file is not open
  uint64_t size;                   // the file's size
  REVARO_CHECK_CALLBACK callback;  // may be null
  void* context;
  uint32_t problems;               // reported so far
  int16_t failure;                 // what kept the check from reading; ZKW_OK
  bool stopped;                    // the callback asked to stop
  bool progress;                   // the callback also receives progress
  uint8_t* pages[CHECK_PAGES];
  int64_t page_number[CHECK_PAGES];  // page held, -1 for none
};

// Opens path read-only through device, measures it (by its wide seek where
// it has one: a plain file of any size) and makes the page cache: ZKW_OK,
// or the status of the failure (nothing left open).
int16_t check_begin(CHECK_RUN* run, const char* path, const DEVICE_OPS* device,
                    REVARO_CHECK_CALLBACK callback, void* context);

// Closes the file and releases the cache.
void check_end(CHECK_RUN* run);

// Whether the check goes on: nothing failed and the callback did not stop.
bool check_going(const CHECK_RUN* run);

// Passes one problem to the callback; whether the check goes on.
bool check_problem(CHECK_RUN* run, int16_t what, int64_t offset, int32_t block);

// Passes progress to the callback when it asked for it: done parts of
// total. Whether the check goes on.
bool check_progress(CHECK_RUN* run, uint32_t done, uint32_t total);

// Copies count bytes at file offset into out. False when the range passes
// the file's end (nothing is reported: callers check bounds first) or after
// a failure to read, which is reported with its offset and ends the check.
bool check_read(CHECK_RUN* run, uint64_t offset, void* out, uint32_t count);

// The little-endian word at file offset (see check_read).
bool check_word(CHECK_RUN* run, uint32_t offset, uint32_t* word);

}  // namespace revaro

#endif
