#include "api/error.h"

#include <strings.h>

#include <ctime>

#include "api/status.h"
#include "revaro/revaro.h"

namespace revaro {

namespace {

// The library's own hook is in place from the start, so a failure is never
// lost before the first open; ZKW_OPEN installs it again on every call.
ERROR_HOOK g_hook = status_hook;
bool g_delivering = false;

struct KIND_STATUS {
  int16_t kind;
  int16_t status;
};

constexpr KIND_STATUS LRU_KINDS[] = {
    {1, ZKW_E_MEMORY}, {2, ZKW_E_PARAM}, {3, ZKW_E_OPEN},
    {4, ZKW_E_CLOSE},  {5, ZKW_E_SEEK},  {6, ZKW_E_WRITE},
    {7, ZKW_E_READ},   {10, ZKW_E_OTHER},
};

constexpr KIND_STATUS CF_KINDS[] = {
    {1, ZKW_E_MEMORY}, {2, ZKW_E_PARAM}, {3, ZKW_E_OTHER},
    {4, ZKW_E_OPEN},   {5, ZKW_E_CLOSE}, {6, ZKW_E_SEEK},
    {7, ZKW_E_READ},   {8, ZKW_E_WRITE}, {9, ZKW_E_FORMAT},
};

template <typename Table>
int16_t look_up(const Table& table, int16_t kind) {
  for (const KIND_STATUS& row : table) {
    if (row.kind == kind) return row.status;
  }
  return ZKW_E_OTHER;
}

}  // namespace

void report_error(const char* module, int16_t kind, int16_t line,
                  const char* source) {
  if (g_delivering) return;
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

int16_t status_for(const char* module, int16_t kind) {
  if (module == nullptr) return ZKW_E_OTHER;
  if (strcasecmp(module, "LRU") == 0) return look_up(LRU_KINDS, kind);
  if (strcasecmp(module, "CF") == 0) return look_up(CF_KINDS, kind);
  return ZKW_E_OTHER;
}

void status_hook(const ERR_REPORT* report) {
  if (last_status() != ZKW_OK) return;
  set_last_status(status_for(report->module, report->kind));
}

}  // namespace revaro
