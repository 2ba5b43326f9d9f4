/*
 * Builds each report on the stack and hands it to the single installed hook before returning.
 */
#include "base/report.h"

#include <ctime>

namespace revaro {

namespace {

ERROR_HOOK g_hook = nullptr;
bool g_delivering = false;

}  // namespace

void report_error(const char* module, int16_t kind, int16_t line,
                  const char* source) {
  if (g_delivering) return;
  // Set around the hook call so that a hook whose own work fails cannot re-enter itself.
  g_delivering = true;
  if (g_hook != nullptr) {
    ERR_REPORT report;
    report.time = static_cast<int32_t>(std::time(nullptr));
    report.module = module;
    report.kind = kind;
    report.line = line;
    report.source = source;
    g_hook(&report);
  }
  g_delivering = false;
}

void set_error_hook(ERROR_HOOK hook) { g_hook = hook; }

ERROR_HOOK error_hook() { return g_hook; }

}  // namespace revaro
