#include "api/check_plain.h"

namespace revaro {

void check_plain(CHECK_RUN* run) {
  uint8_t piece[CHECK_PAGE_SIZE];
  for (uint32_t at = 0; at < run->size && check_going(run);) {
    const uint32_t left = run->size - at;
    const uint32_t n = left < sizeof piece ? left : sizeof piece;
    if (!check_read(run, at, piece, n)) return;
    at += n;
  }
}

}  // namespace revaro
