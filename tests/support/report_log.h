// Collects every failure report while an instance lives.
#ifndef REVARO_TESTS_SUPPORT_REPORT_LOG_H
#define REVARO_TESTS_SUPPORT_REPORT_LOG_H

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "api/error.h"

namespace revaro::test {

// One report as the error hook received it.
struct Report {
  std::string module;
  int16_t kind;
  int16_t line;

  bool operator==(const Report&) const = default;
};

// Prints "LRU kind 2 line 540" in test failures.
void PrintTo(const Report& r, std::ostream* os);

// Installs an error hook that records each report; the destructor puts the
// earlier hook back. Only one instance may live at a time.
class ReportLog {
 public:
  ReportLog();
  ~ReportLog();
  ReportLog(const ReportLog&) = delete;
  ReportLog& operator=(const ReportLog&) = delete;

  const std::vector<Report>& reports() const;
  void clear();
};

}  // namespace revaro::test

#endif
