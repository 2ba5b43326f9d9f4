// The caller's REVARO_OPTIONS record, read as far as its size reaches and
// checked as a whole.
#ifndef REVARO_API_OPTIONS_H
#define REVARO_API_OPTIONS_H

#include "api/entry_open.h"
#include "revaro/revaro.h"

namespace revaro {

// The flag bits a record may carry.
constexpr uint32_t OPTIONS_KNOWN_FLAGS =
    ZKW_FLAG_CREATE | ZKW_FLAG_WRITE | ZKW_FLAG_DURABLE | ZKW_FLAG_CHECKSUMS |
    REVARO_FLAG_NO_CHECKSUMS | REVARO_FLAG_FORMAT2 | REVARO_FLAG_NO_COMPACTING;

// The flags a copy passes on to its result's open.
constexpr uint32_t OPTIONS_RESULT_FLAGS =
    ZKW_FLAG_DURABLE | ZKW_FLAG_CHECKSUMS | REVARO_FLAG_FORMAT2;

// Reads options (null: the defaults) into *out: the fields its size covers
// whole, the defaults for the others and for size fields left 0. ZKW_OK,
// or ZKW_E_PARAM when the size does not cover itself, a byte past this
// library's record is not zero, or a value is out of its range. A codec
// other than the native one adds REVARO_FLAG_FORMAT2 to out's flags.
ZKW_STATUS options_read(const REVARO_OPTIONS* options, REVARO_OPTIONS* out);

// The flags of a record options_read accepted, as the open of a file the
// record's caller creates takes them: ZKW_FLAG_CHECKSUMS unless
// REVARO_FLAG_NO_CHECKSUMS, which goes.
uint32_t options_created_flags(uint32_t flags);

// The open settings of a record options_read accepted.
OPEN_SETTINGS options_open_settings(const REVARO_OPTIONS& options);

}  // namespace revaro

#endif
