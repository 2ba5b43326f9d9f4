/*
 * Turns a library status into a fixed phrase through one switch, with a numbered fallback for
 * values that have no case.
 */
#include "status_text.h"

namespace revaro::cli {

std::string status_text(ZKW_STATUS status) {
  switch (status) {
    case ZKW_OK:
      return "done";
    case ZKW_E_OPEN:
      return "cannot be opened or created";
    // The status carries no errno, so the text can only suggest likely causes.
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
    // The number goes into the text so that a status the library gains later can still be
    // identified before it has a case here.
    default:
      return "failed with unknown status " + std::to_string(status);
  }
}

}  // namespace revaro::cli
