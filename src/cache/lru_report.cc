/*
 * Forwards a site's kind and line to report_error, then returns -1 or null so callers can report
 * and return in one statement.
 */
#include "cache/lru_report.h"

#include "base/report.h"

namespace revaro {

int16_t lru_report(REPORT_SITE site) {
  report_error("LRU", site.kind, site.line, "lru");
  return -1;
}

int32_t lru_report32(REPORT_SITE site) {
  report_error("LRU", site.kind, site.line, "lru");
  return -1;
}

void* lru_report_null(REPORT_SITE site) {
  report_error("LRU", site.kind, site.line, "lru");
  return nullptr;
}

}  // namespace revaro
