// The check of a compressed file: its record store, its header record, its
// block map and every stored block.
#ifndef REVARO_API_CHECK_COMPRESSED_H
#define REVARO_API_CHECK_COMPRESSED_H

#include "api/check_run.h"

namespace revaro {

// Checks the open file of run as a compressed file.
void check_compressed(CHECK_RUN* run);

}  // namespace revaro

#endif
