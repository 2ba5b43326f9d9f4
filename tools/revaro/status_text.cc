/*
 * Turns a library status into message text, preferring a recorded cause over a guess. status_text
 * first takes short words from caused_text; if there are some and the failure record yields a
 * cause, the two are joined, otherwise plain_text supplies the whole text.
 */
#include "status_text.h"

namespace revaro::cli {

namespace {

// What status means without a cause.
std::string plain_text(ZKW_STATUS status) {
  switch (status) {
    case ZKW_OK:
      return "done";
    case ZKW_E_OPEN:
      return "cannot be opened or created";
    case ZKW_E_WRITE:
      return "writing failed (disk full or not writable?)";
    case ZKW_E_READ:
      return "reading failed (the file may be damaged or shorter than it claims)";
    case ZKW_E_CLOSE:
      return "closing the file failed";
    case ZKW_E_SEEK:
      return "moving within the file failed";
    case ZKW_E_FORMAT:
      return "not a valid compressed file";
    case ZKW_E_VERSION:
      return "compressed with an unsupported format version";
    case ZKW_E_MEMORY:
      return "out of memory or of open-file slots";
    case ZKW_E_PARAM:
      return "rejected by the library (an argument is out of range)";
    case ZKW_E_CANCELLED:
      return "interrupted";
    case ZKW_E_OTHER:
      return "failed inside the library (cause unknown)";
    default:
      return "failed with unknown status " + std::to_string(status);
  }
}

// The words of a status put before its cause; null for a status the
// system cannot cause.
const char* caused_text(ZKW_STATUS status) {
  switch (status) {
    case ZKW_E_OPEN:
      return "cannot be opened or created";
    case ZKW_E_WRITE:
      return "writing failed";
    case ZKW_E_READ:
      return "reading failed";
    case ZKW_E_CLOSE:
      return "closing the file failed";
    case ZKW_E_SEEK:
      return "moving within the file failed";
    case ZKW_E_OTHER:
      return "failed";
    // Null also covers unknown values, which then reach plain_text and keep their number.
    default:
      return nullptr;
  }
}

}  // namespace

std::string status_text(ZKW_STATUS status) {
  const char* words = caused_text(status);
  // Returning before the failure record is read keeps a cause from being attached to statuses such
  // as ZKW_E_FORMAT.
  if (words == nullptr) return plain_text(status);
  REVARO_FAILURE failure;
  revaro_last_failure(&failure);
  const std::string cause = revaro_failure_text(&failure);
  // Without a cause the longer text and its hint are used: ZKW_E_WRITE gives "writing failed (disk
  // full or not writable?)" rather than "writing failed: " with nothing after it.
  if (cause.empty()) return plain_text(status);
  return std::string(words) + ": " + cause;
}

}  // namespace revaro::cli
