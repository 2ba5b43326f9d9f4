// The check's look for a journal beside a file.
#ifndef REVARO_API_CHECK_JOURNAL_H
#define REVARO_API_CHECK_JOURNAL_H

#include "api/check_run.h"

namespace revaro {

// Reports (REVARO_PROBLEM_HOT_JOURNAL) a journal beside path that holds
// writes a crash interrupted and that no live handle owns; never rolls it
// back.
void check_journal(CHECK_RUN* run, const char* path);

}  // namespace revaro

#endif
