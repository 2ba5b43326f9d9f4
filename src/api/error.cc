/*
 * Turns failure reports from the cache and compressed layers into public statuses. The hook,
 * installed during static initialisation, picks a table by the report's module tag and finds the
 * kind in it. The outcome becomes the last status, which later reports leave alone until it is
 * cleared.
 */
#include "api/error.h"

#include <strings.h>

#include "api/status.h"
#include "cache/lru_report.h"
#include "compressed/cf_report.h"
#include "revaro/revaro.h"

namespace revaro {

namespace {

struct KIND_STATUS {
  int16_t kind;
  int16_t status;
};

constexpr KIND_STATUS LRU_KINDS[] = {
    {LRU_KIND_MEMORY, ZKW_E_MEMORY}, {LRU_KIND_PARAM, ZKW_E_PARAM},
    {LRU_KIND_OPEN, ZKW_E_OPEN},     {LRU_KIND_CLOSE, ZKW_E_CLOSE},
    {LRU_KIND_SEEK, ZKW_E_SEEK},     {LRU_KIND_WRITE, ZKW_E_WRITE},
    {LRU_KIND_READ, ZKW_E_READ},     {LRU_KIND_POOL, ZKW_E_OTHER},
};

constexpr KIND_STATUS CF_KINDS[] = {
    {CF_KIND_MEMORY, ZKW_E_MEMORY}, {CF_KIND_PARAM, ZKW_E_PARAM},
    {CF_KIND_STORE, ZKW_E_OTHER},   {CF_KIND_OPEN, ZKW_E_OPEN},
    {CF_KIND_CLOSE, ZKW_E_CLOSE},   {CF_KIND_SEEK, ZKW_E_SEEK},
    {CF_KIND_READ, ZKW_E_READ},     {CF_KIND_WRITE, ZKW_E_WRITE},
    {CF_KIND_FORMAT, ZKW_E_FORMAT}, {CF_KIND_VERSION, ZKW_E_VERSION},
};

// A template because the tables differ in length, 8 rows and 10, and the loop takes its bounds
// from the array type.
template <typename Table>
int16_t look_up(const Table& table, int16_t kind) {
  for (const KIND_STATUS& row : table) {
    if (row.kind == kind) return row.status;
  }
  return ZKW_E_OTHER;
}

// The library's own hook is in place from the start, so a failure is never
// lost before the first open; ZKW_OPEN installs it again on every call.
[[maybe_unused]] const bool g_hook_installed = (set_error_hook(status_hook), true);

}  // namespace

int16_t status_for(const char* module, int16_t kind) {
  if (module == nullptr) return ZKW_E_OTHER;
  if (strcasecmp(module, "LRU") == 0) return look_up(LRU_KINDS, kind);
  if (strcasecmp(module, "CF") == 0) return look_up(CF_KINDS, kind);
  return ZKW_E_OTHER;
}

void status_hook(const ERR_REPORT* report) {
  // Returning here also skips take_cause, so the cause kept belongs to the same report as the
  // status kept.
  if (last_status() != ZKW_OK) return;
  const int16_t status = status_for(report->module, report->kind);
  set_last_status(status);
  take_cause(status);
}

}  // namespace revaro
