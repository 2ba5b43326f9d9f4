// A remote object opened for reading: its link, its pin, and the ranges
// fetched so far. Reads are served from the fetched ranges where they lie,
// else by one bounded request that reaches at least REMOTE_MIN_FETCH bytes
// on, and further for a reader that carries on past held bytes (doubling up to REMOTE_MAX_FETCH).
#ifndef REVARO_REMOTE_REMOTE_OBJECT_H
#define REVARO_REMOTE_REMOTE_OBJECT_H

#include <cstddef>
#include <cstdint>

#include "remote/remote_link.h"

namespace revaro {

// The least bytes a request fetches, and the most a sequential reader's
// request grows to.
constexpr int64_t REMOTE_MIN_FETCH = 16 * 1024;
constexpr int64_t REMOTE_MAX_FETCH = 8 * 1024 * 1024;
// What the open fetches, and holds for the object's life beside the ranges
// the caller's size bounds: the head, then (for a compressed file larger
// than it) the tail: for format 1 its map and checksums, as the header
// says; for format 2 room for the map pages its block count needs, within
// these bounds.
constexpr int64_t REMOTE_HEAD_BYTES = 64 * 1024;
constexpr int64_t REMOTE_TAIL_MIN = 64 * 1024;
constexpr int64_t REMOTE_TAIL_MAX = 1024 * 1024;
// Fetched ranges an object holds at most.
constexpr size_t REMOTE_RANGES = 256;
// The bytes of fetched ranges kept beside the latest, when none is set.
constexpr int64_t REMOTE_DEFAULT_KEEP = 1024 * 1024;
// Ranges that serve a read again after others were fetched (a compressed
// file's map pages, as a rule) are held up to these bytes beside those.
constexpr int64_t REMOTE_REUSED_KEEP = 1024 * 1024;

struct REMOTE_RANGE {
  int64_t start;   // -1 when unused
  int64_t length;
  uint64_t used;   // when it last served a read
  uint8_t* bytes;
  bool kept;       // fetched by the open: held for the object's life
  bool reused;     // served a read after later fetches
  uint64_t fetched;  // the object's fetch count once it came
};

struct REMOTE_OBJECT {
  REMOTE_LINK* link;
  REMOTE_PIN pin;
  REMOTE_RANGE ranges[REMOTE_RANGES];
  int64_t keep;         // bytes of ranges kept beside the latest
  int64_t next_fetch;   // size of the next sequential request
  uint64_t clock;       // counts reads, for the recency of ranges
  uint64_t fetches;     // counts requests made
  REMOTE_RESULT fault;  // the latest failure
};

// Opens name: one request for its head, a second for its tail when it
// carries a compressed file's magic and is larger. keep bounds the bytes of
// ranges held beside the latest one. Null with *result set on failure.
REMOTE_OBJECT* remote_object_open(const char* name, int64_t keep,
                                  REMOTE_RESULT* result);

// Frees the object and ends its link; nothing for null.
void remote_object_close(REMOTE_OBJECT* object);

// Reads up to count bytes at offset: the count read (short only at the
// object's end), or -1 with object->fault set.
int64_t remote_object_read(REMOTE_OBJECT* object, void* buffer, uint64_t count,
                           int64_t offset);

}  // namespace revaro

#endif
