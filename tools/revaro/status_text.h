// Plain-language meanings of the library's statuses, for error messages.
#ifndef REVARO_TOOLS_STATUS_TEXT_H
#define REVARO_TOOLS_STATUS_TEXT_H

#include <string>

#include "revaro/revaro.h"

namespace revaro::cli {

// Returns what status means, phrased to follow "revaro: FILE: ". Unknown
// values get a text that still names the number. Made right after the call
// that failed with status, on its thread: where the library kept the cause,
// the text names it ("writing failed: No space left on device").
std::string status_text(ZKW_STATUS status);

}  // namespace revaro::cli

#endif
