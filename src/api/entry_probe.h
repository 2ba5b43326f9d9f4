// Classifying a path for ZKW_OPEN, watching for memory that ran out.
#ifndef REVARO_API_ENTRY_PROBE_H
#define REVARO_API_ENTRY_PROBE_H

#include <cstdint>

namespace revaro {

// cf_classify of path without lengths; *starved tells whether an
// allocation failed for good meanwhile, in which case a "plain" or
// "damaged" answer may only mean that the probe could not finish.
int16_t entry_probe(const char* path, bool* starved);

}  // namespace revaro

#endif
