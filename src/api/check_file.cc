/*
 * Runs one check from open to close: check_begin opens the file, the journal beside it is looked
 * at, then the body check that compressed selects reads the file, and the counts left in the run
 * become the status.
 */
#include "api/check_file.h"

#include "api/check_compressed.h"
#include "api/check_journal.h"
#include "api/check_plain.h"
#include "api/check_run.h"

namespace revaro {

int16_t check_file(const char* path, const DEVICE_OPS* device, bool compressed,
                   bool progress, REVARO_CHECK_CALLBACK callback,
                   void* context) {
  CHECK_RUN run;
  const int16_t opened = check_begin(&run, path, device, callback, context);
  if (opened != ZKW_OK) return opened;
  run.progress = progress;
  check_journal(&run, path);
  if (check_going(&run)) {
    if (compressed) {
      check_compressed(&run);
    } else {
      check_plain(&run);
    }
  }
  check_end(&run);
  // A failure outranks any problems counted.
  if (run.failure != ZKW_OK) return run.failure;
  return run.problems == 0 ? ZKW_OK : ZKW_E_FORMAT;
}

}  // namespace revaro
