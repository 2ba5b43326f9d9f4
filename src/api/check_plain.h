// The check of a plain file: every byte readable up to its end.
#ifndef REVARO_API_CHECK_PLAIN_H
#define REVARO_API_CHECK_PLAIN_H

#include "api/check_run.h"

namespace revaro {

// Reads the whole file; a failure is reported where it happened.
void check_plain(CHECK_RUN* run);

}  // namespace revaro

#endif
