// The leaf of the error path: one failure report, the hook that receives
// it, and the call every layer makes to raise one.
#ifndef REVARO_BASE_REPORT_H
#define REVARO_BASE_REPORT_H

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

// One place that raises a report: its failure kind and its fixed line
// number. Every layer names each of its sites once.
struct REPORT_SITE {
  int16_t kind;
  int16_t line;
};

// Builds one report and hands it to the error hook, if any, on the calling
// thread. A report raised on a thread while it delivers another is dropped;
// reports of different threads reach the hook side by side.
void report_error(const char* module, int16_t kind, int16_t line,
                  const char* source);

// Makes hook the error hook, replacing any earlier one (null removes it).
// Made while no other thread may report (calls change it only holding the
// process lock alone).
void set_error_hook(ERROR_HOOK hook);

// Returns the error hook now installed, or null.
ERROR_HOOK error_hook();

}  // namespace revaro

#endif
