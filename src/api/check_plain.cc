/*
 * Reads the file from start to end in page-sized pieces, throws the bytes away, and leaves any
 * failure to be reported by check_read.
 */
#include "api/check_plain.h"

namespace revaro {

namespace {

// Pieces read between two progress reports.
constexpr uint32_t PROGRESS_PIECES = 128;

}  // namespace

void check_plain(CHECK_RUN* run) {
  uint8_t piece[CHECK_PAGE_SIZE];
  uint32_t pieces = 0;
  for (uint32_t at = 0; at < run->size && check_going(run); ++pieces) {
    // The first report comes at offset 0, then one every 128 * 8192 bytes, which is 1 MiB.
    if (pieces % PROGRESS_PIECES == 0 && !check_progress(run, at, run->size)) {
      return;
    }
    const uint32_t left = run->size - at;
    const uint32_t n = left < sizeof piece ? left : sizeof piece;
    if (!check_read(run, at, piece, n)) return;
    at += n;
  }
  if (check_going(run)) check_progress(run, run->size, run->size);
}

}  // namespace revaro
