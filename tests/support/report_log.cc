/*
 * Keeps reports in a file-level vector that the hook function record() fills while a ReportLog
 * lives; the constructor and the destructor both empty it.
 */
#include "support/report_log.h"

#include <ostream>

namespace revaro::test {

namespace {

std::vector<Report> g_reports;
ERROR_HOOK g_previous = nullptr;

void record(const ERR_REPORT* report) {
  g_reports.push_back(Report{report->module, report->kind, report->line});
}

}  // namespace

ReportLog::ReportLog() {
  g_reports.clear();
  // Read before record is installed, so that the destructor can put the earlier hook back.
  g_previous = error_hook();
  set_error_hook(record);
}

ReportLog::~ReportLog() {
  set_error_hook(g_previous);
  g_reports.clear();
}

const std::vector<Report>& ReportLog::reports() const { return g_reports; }

void ReportLog::clear() { g_reports.clear(); }

// Lets test failures print reports.
void PrintTo(const Report& r, std::ostream* os) {
  *os << r.module << " kind " << r.kind << " line " << r.line;
}

}  // namespace revaro::test
