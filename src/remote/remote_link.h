// One connection to a remote object (a curl easy handle, kept alive between
// requests) and the ranged GET of its bytes: bounded single ranges only,
// every response's status, Content-Range, length and tag checked against
// the request and the object's pin, retries with backoff on connection
// faults and 5xx answers.
#ifndef REVARO_REMOTE_REMOTE_LINK_H
#define REVARO_REMOTE_REMOTE_LINK_H

#include <cstddef>
#include <cstdint>

namespace revaro {

// What a request came to.
enum class REMOTE_RESULT : uint8_t {
  OK,
  EMPTY,         // the object holds no byte (a 416 naming length 0)
  CHANGED,       // not the object pinned: 412, another tag or length
  BAD_RESPONSE,  // a status, range or length other than the one asked for
  UNREACHABLE,   // connection faults or 5xx past the retries
  DENIED,        // 401 or 403
  MISSING,       // 404 or 410
  NO_MEMORY,
  UNSUPPORTED,   // built without the transfer library, or a bad name
};

// The longest tag (ETag or Last-Modified) kept, with its zero.
constexpr size_t REMOTE_TAG_MAX = 256;

// The version of the object every request after the first must meet.
struct REMOTE_PIN {
  int64_t size;                  // -1 until the first answer
  char etag[REMOTE_TAG_MAX];     // "" when the server sent none
  char modified[REMOTE_TAG_MAX]; // Last-Modified; "" when none
};

// Requests and bytes a link has received, for the benchmarks and tests.
struct REMOTE_COUNTS {
  uint64_t requests;
  uint64_t bytes;
};

struct REMOTE_LINK;

// A link to the object name names (remote_target); null with result set
// when it cannot be made.
REMOTE_LINK* remote_link_open(const char* name, REMOTE_RESULT* result);

// Ends the connection and frees the link; nothing for null.
void remote_link_close(REMOTE_LINK* link);

// Fetches bytes [first, last] into out (room for last - first + 1) and
// stores in *got how many came: fewer only on the first request, when the
// object ends before last. The first request (pin->size < 0) fills the
// pin; later ones send it (If-Match, else If-Unmodified-Since) and check
// it.
REMOTE_RESULT remote_fetch(REMOTE_LINK* link, int64_t first, int64_t last,
                           uint8_t* out, int64_t* got, REMOTE_PIN* pin);

// What link has received so far.
REMOTE_COUNTS remote_link_counts(const REMOTE_LINK* link);

}  // namespace revaro

#endif
