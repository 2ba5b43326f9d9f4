#include "api/check_plain.h"

namespace revaro {

namespace {

// Pieces read between two progress reports.
constexpr uint32_t PROGRESS_PIECES = 128;

}  // namespace

void check_plain(CHECK_RUN* run) {
  // Progress in bytes, or in units of 2^shift bytes for a file too long for
  // the progress record's 32 bits.
  uint32_t shift = 0;
  while ((run->size >> shift) > INT32_MAX) ++shift;
  const auto total = static_cast<uint32_t>(run->size >> shift);
  uint8_t piece[CHECK_PAGE_SIZE];
  uint32_t pieces = 0;
  for (uint64_t at = 0; at < run->size && check_going(run); ++pieces) {
    if (pieces % PROGRESS_PIECES == 0 &&
        !check_progress(run, static_cast<uint32_t>(at >> shift), total)) {
      return;
    }
    const uint64_t left = run->size - at;
    const auto n = static_cast<uint32_t>(left < sizeof piece ? left : sizeof piece);
    if (!check_read(run, at, piece, n)) return;
    at += n;
  }
  if (check_going(run)) check_progress(run, total, total);
}

}  // namespace revaro
