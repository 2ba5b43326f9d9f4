// revaro_last_failure and revaro_failure_text: the cause of a thread's last
// failure, and its words.
#include <cstring>

#include "api/call_lock.h"
#include "api/status.h"
#include "revaro/revaro.h"

namespace revaro {

namespace {

// Longest text of an error number kept.
constexpr size_t TEXT_SIZE = 128;
thread_local char t_text[TEXT_SIZE];

struct REASON_TEXT {
  int32_t reason;
  const char* text;
};

constexpr REASON_TEXT REASONS[] = {
    {REVARO_REASON_NOT_REGULAR, "not a regular file"},
    {REVARO_REASON_LOCKED, "being written by another handle or process"},
    {REVARO_REASON_REMOTE_CHANGED, "the remote object changed since it was opened"},
    {REVARO_REASON_REMOTE_RESPONSE, "the server answered other than asked"},
    {REVARO_REASON_REMOTE_UNREACHABLE, "the server could not be reached or kept failing"},
    {REVARO_REASON_REMOTE_UNSUPPORTED, "remote reading is not available for this address"},
    {REVARO_REASON_REMOTE_READ_ONLY, "a remote object opens for reading only"},
};

// What strerror_r gave: the GNU one returns the text (its own or the
// buffer), the POSIX one 0 when it filled the buffer.
[[maybe_unused]] const char* given_text(const char* text) { return text; }
[[maybe_unused]] const char* given_text(int result) {
  return result == 0 ? t_text : "Unknown error";
}

// The system's words for error_number, in t_text.
const char* system_text(int32_t error_number) {
  const char* text =
      given_text(strerror_r(error_number, t_text, sizeof t_text));
  if (text != t_text) {
    std::strncpy(t_text, text, sizeof t_text - 1);
    t_text[sizeof t_text - 1] = '\0';
  }
  return t_text;
}

}  // namespace

}  // namespace revaro

using namespace revaro;

extern "C" void revaro_last_failure(REVARO_FAILURE* failure) {
  const CALL_GUARD guard;
  if (failure == nullptr) return;
  const FAILURE_CAUSE cause = last_cause();
  *failure = REVARO_FAILURE{cause.error_number, cause.reason};
}

extern "C" const char* revaro_failure_text(const REVARO_FAILURE* failure) {
  const CALL_GUARD guard;
  if (failure == nullptr) return "";
  for (const REASON_TEXT& row : REASONS) {
    if (row.reason == failure->reason) return row.text;
  }
  return failure->error_number != 0 ? system_text(failure->error_number) : "";
}
