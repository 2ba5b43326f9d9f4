/*
 * Runs cf_classify with the low-memory hook wrapped, noting when the original hook answers 0, then
 * puts the original hooks back. The saved hooks and the flag are file-wide, so one probe must end
 * before another starts.
 */
#include "api/entry_probe.h"

#include "base/memory.h"
#include "compressed/cf.h"

namespace revaro {

namespace {

MEM_HOOKS g_watched;
bool g_starved = false;

int16_t watching_low_memory() {
  const int16_t again = g_watched.low_memory();
  if (again == 0) g_starved = true;
  return again;
}

}  // namespace

int16_t entry_probe(const char* path, bool* starved) {
  g_watched = mem_hooks();
  g_starved = false;
  MEM_HOOKS watching = g_watched;
  watching.low_memory = watching_low_memory;
  set_mem_hooks(watching);
  const int16_t kind = cf_classify(path, nullptr, nullptr);
  set_mem_hooks(g_watched);
  *starved = g_starved;
  return kind;
}

}  // namespace revaro
