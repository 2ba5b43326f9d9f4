/*
 * Turns the pager's answer about a journal beside the path into a reported problem or, when it is
 * negative, the run's failure, which ends the check.
 */
#include "api/check_journal.h"

#include "pager/pager.h"
#include "revaro/revaro.h"

namespace revaro {

void check_journal(CHECK_RUN* run, const char* path) {
  const int16_t hot = pager_hot_journal(path);
  if (hot == 1) {
    check_problem(run, REVARO_PROBLEM_HOT_JOURNAL, 0, -1);
  } else if (hot < 0 && run->failure == ZKW_OK) {
    run->failure = hot == PAGER_HOT_NO_MEMORY ? ZKW_E_MEMORY : ZKW_E_OPEN;
  }
}

}  // namespace revaro
