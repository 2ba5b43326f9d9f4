#include "api/check_format2.h"

#include <cstring>

#include "api/check_journal.h"
#include "api/check_run.h"
#include "base/device.h"
#include "compressed/cf2_check.h"

namespace revaro {

namespace {

// The public problem of each of the layer's, by its number.
constexpr int16_t PROBLEMS[] = {
    0,
    REVARO_PROBLEM_FORMAT2_HEADER,
    REVARO_PROBLEM_STORE_END,
    REVARO_PROBLEM_CHUNK_SIZE,
    REVARO_PROBLEM_PREVIOUS_BIT,
    REVARO_PROBLEM_FOOTER,
    REVARO_PROBLEM_FREE_NEIGHBOURS,
    REVARO_PROBLEM_LAST_IN_USE,
    REVARO_PROBLEM_FREE_TOTAL,
    REVARO_PROBLEM_TREE_BALANCE,
    REVARO_PROBLEM_MAP_PAGE,
    REVARO_PROBLEM_ENTRY_RECORD,
    REVARO_PROBLEM_ENTRY_LENGTH,
    REVARO_PROBLEM_ENTRY_SHARED,
    REVARO_PROBLEM_BLOCK_DECODE,
    REVARO_PROBLEM_BLOCK_CHECKSUM,
    // The dictionary the header names is not sound.
    REVARO_PROBLEM_FORMAT2_HEADER,
};

bool pass_on(void* context, uint8_t what, int64_t offset, int64_t block) {
  auto* run = static_cast<CHECK_RUN*>(context);
  if (what == CF2_PROGRESS) {
    // The counts of a file past 2^32 - 1 blocks are given halved until
    // they fit.
    auto done = static_cast<uint64_t>(offset);
    auto total = static_cast<uint64_t>(block);
    while (total > INT32_MAX) {
      done /= 2;
      total /= 2;
    }
    return check_progress(run, static_cast<uint32_t>(done),
                          static_cast<uint32_t>(total));
  }
  const int16_t problem =
      what < sizeof PROBLEMS / sizeof PROBLEMS[0] ? PROBLEMS[what] : 0;
  return check_problem(
      run, problem, offset,
      block >= 0 && block <= INT32_MAX ? static_cast<int32_t>(block) : -1);
}

}  // namespace

int16_t check_format2(const char* path, const DEVICE_OPS* device,
                      bool progress, REVARO_CHECK_CALLBACK callback,
                      void* context) {
  // Only the reporting of a run: the layer reads the file itself.
  CHECK_RUN run;
  std::memset(&run, 0, sizeof run);
  run.handle = -1;
  run.callback = callback;
  run.context = context;
  run.failure = ZKW_OK;
  run.progress = progress;
  check_journal(&run, path);
  if (check_going(&run) &&
      cf2_check(path, device, pass_on, &run) < 0) {
    run.failure = ZKW_E_READ;
  }
  if (run.failure != ZKW_OK) return run.failure;
  return run.problems == 0 ? ZKW_OK : ZKW_E_FORMAT;
}

}  // namespace revaro
