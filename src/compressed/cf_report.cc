/*
 * Turns a failure site into one report and a -1 that callers can return directly.
 */
#include "compressed/cf_report.h"

#include "base/report.h"

namespace revaro {

int16_t cf_report(REPORT_SITE site) {
  report_error("CF", site.kind, site.line, "cf");
  return -1;
}

}  // namespace revaro
