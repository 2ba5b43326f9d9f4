/*
 * Checks how an error reported deep in the library becomes the status its caller sees. A report
 * goes through report_error, directly or by the cache and compression wrappers, to the installed
 * hook; status_hook turns module and kind into a status that last_status() returns. The hook and
 * the status outlast a test, so each test sets both before reporting and leaves status_hook and
 * ZKW_OK behind.
 */
#include "api/error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/status.h"
#include "cache/lru_report.h"
#include "compressed/cf_report.h"
#include "revaro/revaro.h"
#include "support/print_fields.h"

namespace revaro {
namespace {

struct Mapping {
  const char* module;
  int16_t kind;
  int16_t status;
};

void PrintTo(const Mapping& c, std::ostream* os) {
  test::print_fields(os, "module", c.module, "kind", c.kind, "status",
                     c.status);
}

class StatusMapping : public testing::TestWithParam<Mapping> {};

// The status must be cleared first, because a failure already stored would win over the one
// reported here.
TEST_P(StatusMapping, ReportBecomesStatus) {
  const Mapping& m = GetParam();
  set_error_hook(status_hook);
  set_last_status(ZKW_OK);
  report_error(m.module, m.kind, 1, "src");
  EXPECT_EQ(last_status(), m.status) << m.module << " kind " << m.kind;
  set_last_status(ZKW_OK);
}

// The same kind number means different things per module: 3 is ZKW_E_OPEN for LRU but ZKW_E_OTHER
// for CF. Tags match in either case but only as a whole, so "lru" is known and "LRUX" is not.
INSTANTIATE_TEST_SUITE_P(
    Tables, StatusMapping,
    testing::Values(
        Mapping{"LRU", 1, ZKW_E_MEMORY}, Mapping{"LRU", 2, ZKW_E_PARAM},
        Mapping{"LRU", 3, ZKW_E_OPEN}, Mapping{"LRU", 4, ZKW_E_CLOSE},
        Mapping{"LRU", 5, ZKW_E_SEEK}, Mapping{"LRU", 6, ZKW_E_WRITE},
        Mapping{"LRU", 7, ZKW_E_READ}, Mapping{"LRU", 8, ZKW_E_OTHER},
        Mapping{"LRU", 9, ZKW_E_OTHER}, Mapping{"LRU", 10, ZKW_E_OTHER},
        Mapping{"LRU", 0, ZKW_E_OTHER}, Mapping{"lru", 1, ZKW_E_MEMORY},
        Mapping{"CF", 1, ZKW_E_MEMORY}, Mapping{"CF", 2, ZKW_E_PARAM},
        Mapping{"CF", 3, ZKW_E_OTHER}, Mapping{"CF", 4, ZKW_E_OPEN},
        Mapping{"CF", 5, ZKW_E_CLOSE}, Mapping{"CF", 6, ZKW_E_SEEK},
        Mapping{"CF", 7, ZKW_E_READ}, Mapping{"CF", 8, ZKW_E_WRITE},
        Mapping{"CF", 9, ZKW_E_FORMAT}, Mapping{"Cf", 9, ZKW_E_FORMAT},
        Mapping{"CF", 10, ZKW_E_VERSION}, Mapping{"CF", 0, ZKW_E_OTHER},
        Mapping{"CF", 11, ZKW_E_OTHER},
        Mapping{"HF", 1, ZKW_E_OTHER}, Mapping{"", 1, ZKW_E_OTHER},
        Mapping{"LRUX", 1, ZKW_E_OTHER}));

std::vector<ERR_REPORT> g_seen;
std::vector<std::string> g_tags;

// If the nested report were delivered, it would call this hook again without end.
void recording_hook(const ERR_REPORT* r) {
  g_seen.push_back(*r);
  g_tags.push_back(r->module);
  // A report raised by the hook's own work is dropped.
  report_error("CF", 9, 99, "cf");
}

TEST(ReportError, FirstReportOfACallWins) {
  set_error_hook(status_hook);
  set_last_status(ZKW_OK);
  lru_report({LRU_KIND_WRITE, 10});
  cf_report({CF_KIND_CLOSE, 20});
  EXPECT_EQ(last_status(), ZKW_E_WRITE);
  set_last_status(ZKW_OK);
}

// The return values let a caller report and fail in one statement. Five reports are made, and the
// status stays that of the first, ZKW_E_PARAM.
TEST(ReportError, WrappersReturnTheirFailureValues) {
  set_error_hook(status_hook);
  set_last_status(ZKW_OK);
  EXPECT_EQ(lru_report({LRU_KIND_PARAM, 1}), -1);
  EXPECT_EQ(lru_report32({LRU_KIND_SEEK, 2}), -1);
  EXPECT_EQ(lru_report_null({LRU_KIND_MEMORY, 3}), nullptr);
  EXPECT_EQ(cf_report({CF_KIND_FORMAT, 4}), -1);
  EXPECT_EQ(last_status(), ZKW_E_PARAM);
  set_last_status(ZKW_OK);
}

// One entry in g_seen means the nested CF report did not arrive.
TEST(ReportError, ReportFromInsideTheHookIsDropped) {
  g_seen.clear();
  g_tags.clear();
  set_error_hook(recording_hook);
  report_error("LRU", 6, 337, "lru");
  set_error_hook(status_hook);
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_tags[0], "LRU");
  EXPECT_EQ(g_seen[0].kind, 6);
  EXPECT_EQ(g_seen[0].line, 337);
  EXPECT_GT(g_seen[0].time, 0);
  // The guard was cleared: the next report is delivered.
  set_last_status(ZKW_OK);
  report_error("CF", 6, 1, "cf");
  EXPECT_EQ(last_status(), ZKW_E_SEEK);
  set_last_status(ZKW_OK);
}

TEST(ReportError, NoHookDropsTheReport) {
  set_error_hook(nullptr);
  set_last_status(ZKW_OK);
  report_error("LRU", 1, 1, "lru");
  EXPECT_EQ(last_status(), ZKW_OK);
  set_error_hook(status_hook);
  report_error("LRU", 1, 1, "lru");
  EXPECT_EQ(last_status(), ZKW_E_MEMORY);
  set_last_status(ZKW_OK);
}

}  // namespace
}  // namespace revaro
