// The single path from a failure report to the status of the call.
#ifndef REVARO_API_ERROR_H
#define REVARO_API_ERROR_H

#include <cstdint>

namespace revaro {

// One failure report, built afresh for each report; a hook may read it only
// during its call.
struct ERR_REPORT {
  int32_t time;            // calendar time in seconds
  const char* module;      // module tag, "LRU" or "CF"
  int16_t kind;            // failure kind, numbered per module
  int16_t line;            // fixed line number of the reporting site
  const char* source;      // source name, "lru" or "cf"
};

using ERROR_HOOK = void (*)(const ERR_REPORT* report);

// Builds one report and hands it to the error hook, if any. A report raised
// while another is being delivered is dropped.
void report_error(const char* module, int16_t kind, int16_t line,
                  const char* source);

// Makes hook the error hook, replacing any earlier one (null removes it).
void set_error_hook(ERROR_HOOK hook);

// Returns the error hook now installed, or null.
ERROR_HOOK error_hook();

// The library's hook: keeps the first report after the last status was
// cleared as the last status, through the kind tables.
void status_hook(const ERR_REPORT* report);

// Maps a (module tag, kind) pair to a public status; tags ignore case, and
// anything not listed maps to ZKW_E_OTHER.
int16_t status_for(const char* module, int16_t kind);

}  // namespace revaro

#endif
