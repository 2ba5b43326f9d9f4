// revaro_check and the texts of its problems.
#include "api/call_lock.h"
#include "api/check_file.h"
#include "api/check_format2.h"
#include "api/classify.h"
#include "api/entry_call.h"
#include "api/status.h"
#include "compressed/cf2_header.h"
#include "remote/remote.h"
#include "remote/remote_url.h"
#include "revaro/revaro.h"

namespace revaro {

namespace {

// The index is the problem number, so an entry added in the middle would shift every later text.
// Entry 0 answers for numbers outside the table.
const char* const PROBLEM_TEXTS[] = {
    "?",
    "the file could not be read here",
    "the store end is invalid or lies past the file's end",
    "a chunk is too small or runs past the store end",
    "a previous-in-use bit disagrees with the chunk before",
    "a free chunk's footer does not point back to it",
    "two free chunks lie side by side",
    "the last-in-use bit disagrees with the last chunk",
    "the free total is not the sum of the free chunks",
    "a free-tree link leads to no free chunk",
    "the free tree is out of (size, position) order",
    "a free-tree balance code or height is wrong",
    "a free chunk is missing from the free tree",
    "the header is not held in an in-use record of its own",
    "the header does not carry the magic",
    "the block size is 0 or above the largest",
    "the length exceeds block count times block size",
    "the block map does not fit in the file",
    "a block's record is not a record of the store",
    "a block's record is not in use",
    "a block's stored length exceeds the block size or its record",
    "two blocks, or a block and the header, share a record",
    "a stored block does not expand to the block size",
    "a journal holds writes a crash interrupted",
    "a block's stored bytes do not match its checksum",
    "the checksums are not held in an in-use record of their own",
    "the header's seal or one of its fields is wrong",
    "a map page is not a record, fails its checksum or maps past the count",
};

// Counts entry 0 too: 28 entries make 1 to 27 the numbers with a text of their own.
constexpr int16_t PROBLEM_KINDS =
    static_cast<int16_t>(sizeof PROBLEM_TEXTS / sizeof PROBLEM_TEXTS[0]);

// Bytes of fetched ranges a check of a remote object keeps.
constexpr int64_t REMOTE_CHECK_KEEP = 4 * 1024 * 1024;

// Examines path read through device.
ZKW_STATUS check_through(const char* path, const DEVICE_OPS* device,
                         int flags, REVARO_CHECK_CALLBACK callback,
                         void* context) {
  const CLASSIFICATION found = classify_file(path, device);
  // Looking at a plain file as a compressed one reports.
  set_last_status(ZKW_OK);
  classify_keep_cause(found);
  // A file that fails to open as a compressed one and carried no magic is classed PLAIN, and would
  // only be read through. With the flag it is still checked as a compressed file.
  bool compressed = (flags & REVARO_CHECK_EXPECT_COMPRESSED) != 0;
  switch (found.answer) {
    case FILE_CLASS::MISSING:
      return ZKW_E_OPEN;
    case FILE_CLASS::UNEXAMINED:
      return found.status;
    case FILE_CLASS::COMPRESSED:
    case FILE_CLASS::DAMAGED:
      // A damaged file of format 1 has version 0 here, since classify_file sets a version for
      // DAMAGED only when the format-2 probe recognised the header. It therefore goes on to
      // check_file.
      if (found.version == CF2_VERSION) {
        return check_format2(path, device, (flags & REVARO_CHECK_PROGRESS) != 0,
                             callback, context);
      }
      compressed = true;
      break;
    case FILE_CLASS::PLAIN:
      break;
  }
  return check_file(path, device, compressed,
                    (flags & REVARO_CHECK_PROGRESS) != 0, callback, context);
}

}  // namespace

}  // namespace revaro

using namespace revaro;

extern "C" {

ZKW_STATUS revaro_check(const char* path, int flags,
                        REVARO_CHECK_CALLBACK callback, void* context) {
  // Held alone because the classification keeps its watch in one process-wide record and swaps the
  // memory hooks. The reporting functions release it around each callback.
  const CALL_GUARD guard;
  entry_begin();
  if (path == nullptr || path[0] == '\0') return ZKW_E_PARAM;
  if (remote_is_url(path)) {
    remote_begin_open(REMOTE_CHECK_KEEP);
    // The status is kept in a variable so that remote_end_open runs whatever the check returns,
    // pairing with remote_begin_open.
    const ZKW_STATUS status =
        check_through(path, &REMOTE_DEVICE, flags, callback, context);
    remote_end_open();
    return status;
  }
  return check_through(path, &PLAIN_DEVICE, flags, callback, context);
}

const char* revaro_problem_text(int16_t what) {
  const CALL_GUARD guard;
  // The range is tested before the table is indexed, so 0, negative numbers and 28 or more all
  // give "?".
  return what > 0 && what < PROBLEM_KINDS ? PROBLEM_TEXTS[what]
                                          : PROBLEM_TEXTS[0];
}

}  // extern "C"
