// The tries of a call on a read-only handle that must see one commit of
// its file whole while writers go on beside it:
//
//   FOLLOW_RUN run = {handle, 0, 0};
//   do {
//     if (!follow_begin(&run)) return entry_fail(...);
//     ... the call's reads ...
//   } while (!follow_settled(&run));
//
// A try that found the file's commit count moved when it ended is made
// again, forgetting what it read; the last try holds commits off until it
// ends, so that it cannot be overtaken. While nothing changes, a try costs
// two loads of the count. Handles that write, or whose files have no
// count, take one try.
#ifndef REVARO_API_ENTRY_FOLLOW_H
#define REVARO_API_ENTRY_FOLLOW_H

#include <cstdint>

namespace revaro {

// Tries made without holding commits off: a writer committing faster than
// a read takes is held up only by a reader that lost this many.
constexpr uint16_t FOLLOW_FREE_TRIES = 16;

struct FOLLOW_RUN {
  int16_t handle;
  uint16_t tries;  // begun so far
  int64_t count;   // the commit count the try in progress began at
};

// Begins the next try: the handle brought to the file's latest commit,
// the call's status cleared. false after a reported failure of the last
// try.
bool follow_begin(FOLLOW_RUN* run);

// Whether the try just made read one commit whole (the count has not
// moved), ending any hold on commits.
bool follow_settled(FOLLOW_RUN* run);

// Brings a read-only handle to the latest commit of the file's writers,
// its length measured there; false after a reported failure.
bool follow_latest(int16_t handle);

}  // namespace revaro

#endif
