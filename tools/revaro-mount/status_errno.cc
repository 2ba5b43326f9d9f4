#include "status_errno.h"

#include <cerrno>

namespace revaro::mount {

int status_errno(ZKW_STATUS status) {
  switch (status) {
    case ZKW_OK:
      return 0;
    case ZKW_E_OPEN:
      return EIO;  // the caller knows better where it can tell
    case ZKW_E_MEMORY:
      return ENOMEM;
    case ZKW_E_PARAM:
      return EINVAL;
    case ZKW_E_CANCELLED:
      return EINTR;
    case ZKW_E_VERSION:
      return EPROTO;
    case ZKW_E_WRITE:
    case ZKW_E_READ:
    case ZKW_E_CLOSE:
    case ZKW_E_SEEK:
    case ZKW_E_OTHER: {
      REVARO_FAILURE failure;
      revaro_last_failure(&failure);
      return failure.error_number != 0 ? failure.error_number : EIO;
    }
    default:
      // Damaged data and unknown causes alike.
      return EIO;
  }
}

}  // namespace revaro::mount
