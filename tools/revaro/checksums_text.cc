/*
 * Maps a checksum state to a fixed word, or to an empty string when it has none.
 */
#include "checksums_text.h"

#include "revaro/revaro.h"

namespace revaro::cli {

const char* checksums_text(int32_t state) {
  switch (state) {
    case REVARO_CHECKSUMS_NONE: return "none";
    case REVARO_CHECKSUMS_VALID: return "valid";
    case REVARO_CHECKSUMS_STALE: return "stale";
    default: return "";
  }
}

}  // namespace revaro::cli
