/*
 * Repeats a reader's work until the commit count taken at the start of a try still stands at its
 * end, with failed starts and overtaken reads drawing on the same number of tries.
 */
#include "api/entry_follow.h"

#include "api/entry_call.h"
#include "base/device.h"
#include "cache/lru.h"

namespace revaro {

bool follow_begin(FOLLOW_RUN* run) {
  for (;;) {
    uint16_t how = 0;
    if (run->tries > 0) how |= FOLLOW_STALE;
    // Tested before the increment: tries 1 to 16 run free, and the 17th holds commits and is the
    // last.
    if (run->tries >= FOLLOW_FREE_TRIES) how |= FOLLOW_HOLD;
    ++run->tries;
    if (run->tries > 1) entry_begin();
    run->count = lru_follow(run->handle, how);
    if (run->count >= 0) return true;
    // What failed may have been read beside a change.
    if (run->tries > FOLLOW_FREE_TRIES) return false;
  }
}

bool follow_settled(FOLLOW_RUN* run) {
  const int64_t now = lru_follow(run->handle, FOLLOW_LOOK);
  return now == run->count || now < 0 || run->tries > FOLLOW_FREE_TRIES;
}

bool follow_latest(int16_t handle) {
  FOLLOW_RUN run = {handle, 0, 0};
  do {
    if (!follow_begin(&run)) return false;
  } while (!follow_settled(&run));
  return true;
}

}  // namespace revaro
