// The single path from a failure report to the status of the call: the
// library's hook and the kind tables behind it.
#ifndef REVARO_API_ERROR_H
#define REVARO_API_ERROR_H

#include <cstdint>

#include "base/report.h"

namespace revaro {

// The library's hook: keeps the first report after the last status was
// cleared as the last status, through the kind tables.
void status_hook(const ERR_REPORT* report);

// Maps a (module tag, kind) pair to a public status; tags ignore case, and
// anything not listed maps to ZKW_E_OTHER.
int16_t status_for(const char* module, int16_t kind);

}  // namespace revaro

#endif
