// Bringing an open compressed file's disk form up to date.
#ifndef REVARO_COMPRESSED_CF_FLUSH_H
#define REVARO_COMPRESSED_CF_FLUSH_H

#include <cstdint>

#include "compressed/cf_format.h"

namespace revaro {

// Stores the changed block, writes the header when it differs from the
// copy taken at open (creating the header record at the first flush), then
// the map at the store end, then flushes the store: 0, or -1 after a
// report. A file whose header was not accepted is never written: 0.
int16_t cf_flush_file(CF_FILE* file);

}  // namespace revaro

#endif
