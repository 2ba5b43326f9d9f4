#include "api/error.h"

#include <strings.h>

#include "api/status.h"
#include "revaro/revaro.h"

namespace revaro {

namespace {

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
  if (last_status() != ZKW_OK) return;
  set_last_status(status_for(report->module, report->kind));
}

}  // namespace revaro
