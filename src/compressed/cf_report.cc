#include "compressed/cf_report.h"

#include "base/report.h"

namespace revaro {

int16_t cf_report(int16_t kind, int16_t line) {
  report_error("CF", kind, line, "cf");
  return -1;
}

}  // namespace revaro
