// The names the tool gives a file's block checksums.
#ifndef REVARO_TOOLS_CHECKSUMS_TEXT_H
#define REVARO_TOOLS_CHECKSUMS_TEXT_H

#include <cstdint>

namespace revaro::cli {

// "none", "valid" or "stale" for a REVARO_CHECKSUMS_* value; "" for others.
const char* checksums_text(int32_t state);

}  // namespace revaro::cli

#endif
