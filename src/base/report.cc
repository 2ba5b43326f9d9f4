#include "base/report.h"

#include <ctime>

namespace revaro {

namespace {

ERROR_HOOK g_hook = nullptr;
// Whether this thread is delivering a report: a report raised meanwhile on
// another thread goes to the hook as well.
thread_local bool t_delivering = false;

}  // namespace

void report_error(const char* module, int16_t kind, int16_t line,
                  const char* source) {
  if (t_delivering) return;
  t_delivering = true;
  if (g_hook != nullptr) {
    ERR_REPORT report;
    report.time = static_cast<int32_t>(std::time(nullptr));
    report.module = module;
    report.kind = kind;
    report.line = line;
    report.source = source;
    g_hook(&report);
  }
  t_delivering = false;
}

void set_error_hook(ERROR_HOOK hook) { g_hook = hook; }

ERROR_HOOK error_hook() { return g_hook; }

}  // namespace revaro
